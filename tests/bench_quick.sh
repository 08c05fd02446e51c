#!/usr/bin/env bash
# Keeps the benchmarks working: runs them on small counts against this build
# and checks that every figure and the chart came out. Speed is not judged.
set -euo pipefail
root=$1
build=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

"$root/bench/run.sh" --quick --build "$build" --out "$out" >"$out/log" 2>&1 || { cat "$out/log"; exit 1; }

status=0
for figure in "^1\. " "^2\. round trip of 0 bytes" "^2\. round trip of 60000000 bytes" "^3\. " "^4a\. " "^4b\. " \
              "^4c\. " "^5\. " "^6\. "; do
    grep -q "$figure.*median [0-9]" "$out/latest.txt" || { echo "missing figure: $figure"; status=1; }
done
for file in summary.csv roundtrip.csv roundtrip.png; do
    [ -s "$out/$file" ] || { echo "missing $file"; status=1; }
done
[ $status -eq 0 ] || cat "$out/log"
exit $status
