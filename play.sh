#!/bin/sh
# Kestalune: installs the Debian packages that are missing, builds the release program and plays
# GAME in a window; without GAME, our demo cartridge.
#   ./play.sh [GAME]
set -e
root=$(cd "$(dirname "$0")" && pwd)
if [ $# -gt 1 ]; then
    echo "usage: $0 [GAME]" >&2
    exit 2
fi
sh "$root/tools/install_packages.sh"
if [ $# -eq 1 ]; then
    # make runs in the source folder: a relative name is made whole first.
    case $1 in
        /*) GAME=$1 ;;
        *) GAME=$PWD/$1 ;;
    esac
    export GAME
fi
exec make -C "$root" --no-print-directory run
