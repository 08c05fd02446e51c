#!/usr/bin/env bash
# Runs every benchmark against a Release build and draws the charts.
#
#   ./bench/run.sh [--quick] [--build DIR] [--out DIR]
#
# --quick  small counts: shows that the benchmarks work, not how fast anything is;
#          its figures go to BUILD/bench/quick-results, never to bench/results
# --build  use the programs already built in DIR instead of building a Release tree
# --out    where the figures go (default: bench/results for a full run)
#
# The figures are written to a fresh folder first and moved to the output
# folder only when every benchmark and chart has succeeded. Every figure with
# a goal says whether it meets it; a full run that misses one exits with 1
# (its figures are still recorded). A benchmark that fails (the browser's
# included) fails the run whatever else happened: nothing is recorded, and
# its log is kept in BUILD/bench/failed-run.txt. A quick run's figures are
# not judged.
set -euo pipefail
GREETING_ROOT=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../scripts/usage.sh
. "$GREETING_ROOT/scripts/usage.sh"
# shellcheck source=../scripts/packages.sh
. "$GREETING_ROOT/scripts/packages.sh"
# shellcheck source=../scripts/build.sh
. "$GREETING_ROOT/scripts/build.sh"

quick=
build=
out=
while [ $# -gt 0 ]; do
    case "$1" in
        --help) show_help ;;
        --quick) quick=--quick ;;
        --build) [ -n "${2:-}" ] || refuse "--build takes DIR"; build=$2; shift ;;
        --out) [ -n "${2:-}" ] || refuse "--out takes DIR"; out=$2; shift ;;
        *) refuse "unknown argument '$1'" ;;
    esac
    shift
done

ensure_packages $GREETING_PACKAGES $BENCH_PACKAGES
if [ -z "$build" ]; then
    build="$GREETING_ROOT/build-release"
    build_project "$build" Release >/dev/null
fi
if [ -z "$out" ]; then
    if [ -n "$quick" ]; then out="$build/bench/quick-results"; else out="$GREETING_ROOT/bench/results"; fi
fi
mkdir -p "$out"

fresh=$(mktemp -d)
trap 'rm -rf "$fresh"' EXIT
trap 'exit 130' INT TERM HUP
# Each part's status 3: a full run missed a goal. Its figures are sound and
# are kept; the run still fails. Any other status is a failure, which wins
# over a missed goal, whichever part had which.
status=0
# verdicts: the run's lines as they come; a quick run's counts are too small
# to judge, so its parts' lines about goals give way to one that says so.
verdicts() {
    if [ -n "$quick" ]; then
        sed -u '/^goals[: ]/d'
        echo "goals: not judged in a quick run"
    else
        cat
    fi
}
{
    echo "date: $(date -u +%Y-%m-%d)"
    worst=0
    # part NAME COMMAND...: runs one part, and keeps the worst status so far.
    part() {
        local name=$1 partStatus=0
        shift
        "$@" || partStatus=$?
        if [ "$partStatus" -ne 0 ] && [ "$partStatus" -ne 3 ]; then
            echo "$name: failed with status $partStatus"
            worst=1
        elif [ "$partStatus" -eq 3 ] && [ "$worst" -eq 0 ]; then
            worst=3
        fi
    }
    part greeting_bench "$build/bench/greeting_bench" $quick --out "$fresh"
    # A browser's greeting against the C++ client's (skipped, with a note,
    # where the browser cannot be had).
    part browser_bench "$(browser_python)" "$GREETING_ROOT/bench/workloads/browser_bench.py" $quick "$build" "$fresh"
    echo "load average after the browser's figures: $(cut -d' ' -f1-3 /proc/loadavg)"
    exit "$worst"
} | verdicts | tee "$fresh/latest.txt" || status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ] && [ "$status" -ne 3 ]; then
    mkdir -p "$build/bench"
    cp "$fresh/latest.txt" "$build/bench/failed-run.txt"
    echo "a benchmark failed: nothing recorded; its log: $build/bench/failed-run.txt" >&2
    exit "$status"
fi

for chart in roundtrip concurrency; do
    gnuplot -e "csv='$fresh/$chart.csv'; png='$fresh/$chart.png'" "$GREETING_ROOT/bench/$chart.gp"
done
cp "$fresh"/latest.txt "$fresh"/*.csv "$fresh"/*.png "$out"/
# The recorded run's tables in the README are made from its figures, never by hand.
if [ -z "$quick" ] && [ "$out" = "$GREETING_ROOT/bench/results" ]; then
    python3 "$GREETING_ROOT/bench/tables.py" "$out" "$GREETING_ROOT/bench/README.md"
    echo "tables: bench/README.md rewritten from $out"
fi
echo "figures: $out/latest.txt, $out/summary.csv; charts: $out/roundtrip.png, $out/concurrency.png"
if [ "$status" -ne 0 ]; then
    echo "goals missed: $(sed -n 's/^goals missed: //p' "$out/latest.txt" | tr '\n' ' ')" >&2
    exit 1
fi
