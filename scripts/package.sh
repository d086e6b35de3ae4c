#!/usr/bin/env bash
# Builds the Debian package: a Release configured for /usr, checked by installing it into a
# scratch prefix and unpacking the .deb (scripts/check_install.sh). With --run, the installed
# program is also started under tmux and quit. Prints the path of the package.
#
#   scripts/package.sh [--run]
#   sudo apt-get install ./build-package/packages/kolvane_*.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" --dev
"$root/scripts/build.sh" build-package Release -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF
rm -rf "$root/build-package/packages"
"$root/scripts/check_install.sh" "$root/build-package" "$@"
ls "$root"/build-package/packages/kolvane_*.deb
