#!/usr/bin/env bash
# Runs every benchmark against a Release build and draws the round-trip chart.
#
#   ./bench/run.sh [--quick] [--build DIR] [--out DIR]
#
# --quick  small counts: shows that the benchmarks work, not how fast anything is
# --build  use the programs already built in DIR instead of building a Release tree
# --out    where the figures go (default bench/results)
set -euo pipefail
GREETING_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$GREETING_ROOT/scripts/packages.sh"

quick=
build=
out="$GREETING_ROOT/bench/results"
while [ $# -gt 0 ]; do
    case "$1" in
        --quick) quick=--quick ;;
        --build) build=$2; shift ;;
        --out) out=$2; shift ;;
        *) echo "usage: $0 [--quick] [--build DIR] [--out DIR]" >&2; exit 2 ;;
    esac
    shift
done

ensure_packages $GREETING_PACKAGES $BENCH_PACKAGES
if [ -z "$build" ]; then
    build="$GREETING_ROOT/build-release"
    build_project "$build" Release >/dev/null
fi
mkdir -p "$out"

{
    echo "date: $(date -u +%Y-%m-%d)"
    "$build/bench/greeting_bench" $quick --out "$out"
} | tee "$out/latest.txt"

gnuplot -e "csv='$out/roundtrip.csv'; png='$out/roundtrip.png'" "$GREETING_ROOT/bench/roundtrip.gp"
echo "chart: $out/roundtrip.png"
