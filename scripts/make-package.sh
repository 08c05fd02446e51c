#!/usr/bin/env bash
# Builds the Debian package of the greeting service:
#
#   scripts/make-package.sh [DIR]     (default: build-package)
#
# configures a build in DIR with the prefix /usr (configuration in /etc),
# builds what the package holds and nothing else (the two programs and the
# compressed manual pages and changelog: no tests, no benchmarks, no web
# page, so no package registry is asked for anything), and writes
# DIR/greeting-service_<version>_<arch>.deb with CPack. Install it with
# `sudo apt install ./DIR/greeting-service_*.deb`. Once configured, a bare
# `cpack` in DIR makes the package again from what was built there.
#
# The package names its maintainer, who signs its changelog: DEBFULLNAME and
# DEBEMAIL, as Debian's own tools take them (or GREETING_PACKAGE_MAINTAINER as
# "Name <address>"), else git's user.name and user.email. It is built with
# the distribution's hardening flags (dpkg-buildflags, hardening=+all).
set -euo pipefail
GREETING_ROOT=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=usage.sh
. "$GREETING_ROOT/scripts/usage.sh"
[ "${1:-}" != --help ] || show_help
[ $# -le 1 ] || refuse "one DIR only"
[[ ${1:-} != -* ]] || refuse "unknown option '$1'"
# shellcheck source=packages.sh
. "$GREETING_ROOT/scripts/packages.sh"
# shellcheck source=build.sh
. "$GREETING_ROOT/scripts/build.sh"

ensure_packages $GREETING_PACKAGES $PACKAGE_PACKAGES
maintainer=${GREETING_PACKAGE_MAINTAINER:-}
if [ -z "$maintainer" ]; then
    name=${DEBFULLNAME:-$(git -C "$GREETING_ROOT" config user.name 2>/dev/null || true)}
    email=${DEBEMAIL:-$(git -C "$GREETING_ROOT" config user.email 2>/dev/null || true)}
    if [ -z "$name" ] || [ -z "$email" ]; then
        echo "Name the package's maintainer: DEBFULLNAME='Your Name' DEBEMAIL=you@example.org $0" >&2
        exit 2
    fi
    maintainer="$name <$email>"
fi

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

dir=$(mkdir -p "${1:-$GREETING_ROOT/build-package}" && cd "${1:-$GREETING_ROOT/build-package}" && pwd)
echo "Building the package in $dir" >&2
# CPack would otherwise build every target first (the web page's among
# them, whose runtime npm fetches): it packages what is built here.
configure_project "$dir" RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr -DGREETING_TESTS=OFF -DGREETING_BENCH=OFF \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
    -DGREETING_PACKAGE_MAINTAINER="$maintainer"
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
cmake --build "$dir" -j"$jobs" --target server client greeting_gzipped >&2
rm -f "$dir"/greeting-service_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$dir"/greeting-service_*.deb
