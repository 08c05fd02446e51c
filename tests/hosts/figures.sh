#!/usr/bin/env bash
# The fault scenarios' own figures over several runs: median and range of
# the time until greetings are answered again, the failures and what they
# reported, and the longest wait of each kind of greeting.
#
#   tests/hosts/figures.sh BUILD [RUNS]     (default 5 runs; needs root)
#
# Each round runs the fault scenarios side by side, as ctest does.
set -euo pipefail
build=${1:?usage: $0 BUILD [RUNS]}
runs=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
scenarios="node-dies link-cut link-cut-waiting master-dies replica-stopped"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

for run in $(seq "$runs"); do
    for s in $scenarios; do
        "$here/hosts_test.sh" "$s" "$build" >"$out/$s.$run" 2>&1 &
    done
    wait || true
    for s in $scenarios; do
        grep -q '^FAIL' "$out/$s.$run" && { echo "run $run of $s failed:" >&2; grep '^FAIL' "$out/$s.$run" >&2; }
        grep '^figures: ' "$out/$s.$run" >>"$out/figures" || true
    done
done

printf '| fault | answered again, ms: median (min-max) | first failure reported, ms: median (min-max) | failed greetings per run: median (min-max) | what they reported (all runs) | longest immediate, ms | longest delayed, ms |\n'
printf '|---|---|---|---|---|---|---|\n'
for s in $scenarios; do
    grep "^figures: $s " "$out/figures" | awk -v s="$s" '
        function get(key,   i, kv) { for(i = 3; i <= NF; i++) { split($i, kv, "="); if(kv[1] == key) return kv[2] } return "" }
        function median(a, n,   i, j, t) {
            for(i = 1; i <= n; i++) for(j = i + 1; j <= n; j++) if(a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
            return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
        }
        {
            n++
            again[n] = get("answered_again_ms"); failed[n] = get("failed")
            if(get("failure_reported_ms") != "none") reported[++nr] = get("failure_reported_ms")
            li = get("longest_immediate_ms"); ld = get("longest_delayed_ms")
            if(li > maxLi) maxLi = li
            if(ld > maxLd) maxLd = ld
            split(get("reported"), r, ",")
            for(k in r) if(r[k] != "") { split(r[k], w, "*"); kind[w[1]] += w[2] }
        }
        END {
            if(n == 0) { printf "| %s | no run | | | | | |\n", s; exit }
            m = median(again, n); lo = again[1]; hi = again[n]
            mf = median(failed, n); flo = failed[1]; fhi = failed[n]
            rf = nr ? sprintf("%d (%d-%d)", median(reported, nr), reported[1], reported[nr]) : "none"
            rep = ""
            for(k in kind) rep = rep (rep == "" ? "" : ", ") k " (" kind[k] ")"
            printf "| %s | %d (%d-%d) | %s | %s (%d-%d) | %s | %d | %d |\n", s, m, lo, hi, rf, mf, flo, fhi, rep == "" ? "none" : rep, maxLi, maxLd
        }'
done
echo "($runs runs)"
