#!/bin/sh
# Kestalune: installs the Debian packages that are missing, builds every test tree and runs every
# test, ending with a summary. Arguments go to make (for example JOBS=4).
set -e
root=$(cd "$(dirname "$0")" && pwd)
sh "$root/tools/install_packages.sh"
exec make -C "$root" --no-print-directory test "$@"
