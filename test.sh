#!/usr/bin/env bash
# Builds the project and runs every test.
#
#   ./test.sh                      the normal build (build/)
#   ./test.sh --sanitize address   AddressSanitizer with UndefinedBehaviorSanitizer (build-asan/)
#   ./test.sh --sanitize thread    ThreadSanitizer (build-tsan/)
set -euo pipefail
GREETING_ROOT=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/usage.sh
. "$GREETING_ROOT/scripts/usage.sh"
# shellcheck source=scripts/packages.sh
. "$GREETING_ROOT/scripts/packages.sh"
# shellcheck source=scripts/build.sh
. "$GREETING_ROOT/scripts/build.sh"

sanitize=
while [ $# -gt 0 ]; do
    case "$1" in
        --help) show_help ;;
        --sanitize)
            [ -z "$sanitize" ] || refuse "--sanitize given twice"
            sanitize=${2:-}
            [ "$sanitize" = address ] || [ "$sanitize" = thread ] || refuse "--sanitize takes address or thread, not '$sanitize'"
            shift
            ;;
        *) refuse "unknown argument '$1'" ;;
    esac
    shift
done

ensure_packages $GREETING_PACKAGES $BENCH_PACKAGES $PACKAGE_PACKAGES
# Without the grid's packages its tests are skipped, and say so; likewise the unit's check.
(ensure_packages $GRID_PACKAGES) || echo "note: the grid packages ($GRID_PACKAGES) are missing; the grid tests will be skipped" >&2
(ensure_packages $UNIT_PACKAGES) || echo "note: $UNIT_PACKAGES is missing; the service unit will not be verified" >&2
(ensure_packages $LINT_PACKAGES) || echo "note: $LINT_PACKAGES missing; the package, the metrics' format and the scripts will not be linted" >&2
(ensure_commands $WEB_PACKAGES) || echo "note: npm or python3 is missing; the web page will not be built, and its tests are skipped" >&2
(ensure_packages $BROWSER_PACKAGES) || echo "note: the browser's packages ($BROWSER_PACKAGES) are missing; the web page's test will be skipped" >&2
(ensure_packages $HOSTS_PACKAGES) || echo "note: the simulated hosts' packages ($HOSTS_PACKAGES) are missing; their tests will be skipped" >&2
case "$sanitize" in
    "") build="$GREETING_ROOT/build" ;;
    address) build="$GREETING_ROOT/build-asan" ;;
    thread) build="$GREETING_ROOT/build-tsan" ;;
esac
# Measured on 15 cores with the build done: 2.5 min for the normal build.
echo "Building $build and running every test: about 3 min on 15 cores once built; the first build and a sanitizer's take longer ..." >&2
build_project "$build" RelWithDebInfo -DGREETING_SANITIZE="$sanitize"
cd "$build"
status=0
# Most tests wait (for a delay, a time-out, a stop's bound) rather than
# compute, and those that compute say so (tests/CMakeLists.txt): CTest runs
# four jobs for each core, at least 16. Measured with the build done, on a
# machine busy with other work: the normal suite's tests in about 4 min on 2
# cores (16 jobs), 2 min on 9 (36 jobs); tests/README.md has the figures.
# Under ThreadSanitizer a test computes several times as long: there four a
# core and no more (on 2 cores 16 jobs failed 13 stop and greeting tests
# on their waits; 8 passed every test, in 236 s).
jobs=$(($(nproc) * 4))
[ "$sanitize" = thread ] || [ "$jobs" -ge 16 ] || jobs=16
ctest --output-on-failure -j"$jobs" || status=$?
echo "./test.sh took $((SECONDS / 60)) min $((SECONDS % 60)) s" >&2
exit "$status"
