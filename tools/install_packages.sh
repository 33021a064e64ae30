#!/bin/sh
# Installs the Debian packages that building and testing Kestalune need, when some are missing.
# As root it runs apt-get itself (never removing a package); as anyone else it prints the command
# to run as root and fails.
packages="make build-essential cmake pkg-config clang libclang-rt-14-dev libgtest-dev
zlib1g-dev libminizip-dev libsamplerate0-dev cc65
libsdl1.2-compat-dev libgl-dev libgl1-mesa-dri libpng-dev xvfb x11-apps x11-utils xdotool python3"

missing=
for package in $packages; do
    dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q ' ok installed$' || missing="$missing $package"
done
[ -n "$missing" ] || exit 0
missing=${missing# }
install="apt-get install -y --no-install-recommends --no-remove $missing"

if [ "$(id -u)" != 0 ]; then
    cat >&2 <<END
These Debian packages are missing: $missing
Install them as root (for example after su -), then run this again:
    apt-get update && $install
END
    exit 1
fi
echo "Installing: $missing"
apt-get update -q && DEBIAN_FRONTEND=noninteractive $install
