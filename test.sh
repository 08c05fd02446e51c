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

ensure_test_packages
build=$(suite_tree "$sanitize")
# Measured on 15 cores with the build done: 2.5 min for the normal build.
echo "Building $build and running every test: about 3 min on 15 cores once built; the first build and a sanitizer's take longer ..." >&2
build_suite "$sanitize"
cd "$build"
status=0
# Most tests wait (for a delay, a time-out, a stop's bound) rather than
# compute, and those that compute say so (tests/CMakeLists.txt): CTest runs
# four jobs for each core, at least 16. Measured with the build done, on a
# machine busy with other work: the normal suite's tests in about 4 min on 2
# cores (16 jobs), 2 min on 9 (36 jobs); tests/README.md has the figures.
# Under ThreadSanitizer a test computes several times as long, and holds
# several times the memory: there four a core and no more (on 2 cores 16
# jobs failed 13 stop and greeting tests on their waits; 8 passed every test,
# in 215 s; 12 passed in 173 s, but beside other work the machine ran out of
# memory).
jobs=$(($(nproc) * 4))
[ "$sanitize" = thread ] || [ "$jobs" -ge 16 ] || jobs=16
ctest --output-on-failure -j"$jobs" || status=$?
echo "./test.sh took $((SECONDS / 60)) min $((SECONDS % 60)) s" >&2
exit "$status"
