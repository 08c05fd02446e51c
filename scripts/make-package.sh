#!/usr/bin/env bash
# Builds the Debian package of the greeting service:
#
#   scripts/make-package.sh [DIR]     (default: build-package)
#
# configures a build of the two programs alone in DIR with the prefix /usr
# (configuration in /etc), and writes DIR/greeting-service_<version>_<arch>.deb
# with CPack. Install it with `sudo apt install ./DIR/greeting-service_*.deb`.
set -euo pipefail
GREETING_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$GREETING_ROOT/scripts/packages.sh"

ensure_packages $GREETING_PACKAGES $PACKAGE_PACKAGES
dir=$(mkdir -p "${1:-$GREETING_ROOT/build-package}" && cd "${1:-$GREETING_ROOT/build-package}" && pwd)
echo "Building the package in $dir" >&2
build_project "$dir" RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr -DGREETING_TESTS=OFF -DGREETING_BENCH=OFF >/dev/null
rm -f "$dir"/greeting-service_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$dir"/greeting-service_*.deb
