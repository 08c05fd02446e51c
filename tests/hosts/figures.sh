#!/usr/bin/env bash
# The simulated hosts' own figures over several runs: for each slow link, the
# round trip and how long greetings of each kind took; for each fault, the
# median and range of the time until greetings are answered again, the
# failures and what they reported, and the longest wait of each kind of
# greeting.
#
#   tests/hosts/figures.sh BUILD [RUNS [SIDE_BY_SIDE]]
#                                  (default 5 runs, one at a time; needs root)
#
# Each run starts its scenarios SIDE_BY_SIDE at a time (each deployment has
# namespaces and a subnet of its own). One at a time measures the faults
# themselves; side by side, as ctest runs them, the figures grow with the
# machine's load (hosts/README.md).
set -euo pipefail
build=${1:?usage: $0 BUILD [RUNS]}
runs=${2:-5}
sideBySide=${3:-1}
[[ $sideBySide =~ ^[1-9][0-9]*$ ]] || { echo "SIDE_BY_SIDE: a positive number, not '$sideBySide'" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
links="link-100mbit link-100ms-lossy link-slowest"
faults="node-dies power-loss link-cut link-cut-waiting master-dies master-cut registries-gone replica-stopped"
out=$(mktemp -d)
scenarios=()
# The scenarios still running are stopped (each takes its hosts down) before
# the folder goes.
stopScenarios() {
    local pid
    for pid in "${scenarios[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${scenarios[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$out"
}
trap stopScenarios EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

for run in $(seq "$runs"); do
    for s in $links $faults; do
        while [ "$(jobs -rp | wc -l)" -ge "$sideBySide" ]; do
            wait -n || true
        done
        "$here/hosts_test.sh" "$s" "$build" >"$out/$s.$run" 2>&1 &
        scenarios+=($!)
    done
    wait "${scenarios[@]}" || true
    scenarios=()
    for s in $links $faults; do
        grep -q '^FAIL' "$out/$s.$run" && { echo "run $run of $s failed:" >&2; grep '^FAIL' "$out/$s.$run" >&2; }
        grep '^figures: \|^link-figures: ' "$out/$s.$run" >>"$out/figures" || true
    done
    echo "run $run done at $(date -u +%H:%M) (load: $(cut -d' ' -f1-3 /proc/loadavg))" >&2
done

# AWK functions both tables use: a field's value, and a median.
common='
    function get(key,   i, kv) { for(i = 3; i <= NF; i++) { split($i, kv, "="); if(kv[1] == key) return kv[2] } return "" }
    function sort(a, n,   i, j, t) { for(i = 1; i <= n; i++) for(j = i + 1; j <= n; j++) if(a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t } }
    function median(a, n) { sort(a, n); return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
    function range(a, n) { return n ? sprintf("%d (%d-%d)", median(a, n), a[1], a[n]) : "none" }
'

printf '| link | round trip, ms: median | immediate: answered | immediate, ms: median (min-max) | delayed: answered | delayed, ms: median (min-max) |\n'
printf '|---|---|---|---|---|---|\n'
for s in $links; do
    grep "^link-figures: $s " "$out/figures" | awk -v s="$s" "$common"'
        {
            n++; rtt[n] = get("rtt_ms")
            for(k = 1; k <= 2; k++) {
                kind = k == 1 ? "immediate" : "delayed"
                split(get(kind "_ok"), c, "/"); ok[k] += c[1]; total[k] += c[2]
                if(c[1] > 0) { m[k, ++nm[k]] = get(kind "_median_ms"); if(get(kind "_longest_ms") + 0 > longest[k]) longest[k] = get(kind "_longest_ms") }
            }
        }
        END {
            if(n == 0) { printf "| %s | no run | | | | |\n", s; exit }
            printf "| %s | %.1f |", s, median(rtt, n)
            for(k = 1; k <= 2; k++) {
                delete a; for(i = 1; i <= nm[k]; i++) a[i] = m[k, i]
                sort(a, nm[k])
                printf " %d of %d | %s |", ok[k], total[k], nm[k] ? sprintf("%d (%d-%d)", median(a, nm[k]), a[1], longest[k]) : "none"
            }
            printf "\n"
        }'
done
echo

printf '| fault | answered again, ms: median (min-max) | first failure reported, ms | failures end, ms | answered again after the fault ended, ms | failed greetings per run: median (min-max) | what they reported (all runs) | longest immediate, ms | longest delayed, ms |\n'
printf '|---|---|---|---|---|---|---|---|---|\n'
for s in $(grep '^figures: ' "$out/figures" | awk '!seen[$2]++ { print $2 }'); do
    grep "^figures: $s " "$out/figures" | awk -v s="$s" "$common"'
        function add(a, key, v) { v = get(key); if(v != "none" && v != "-" && v != "never") a[++a[0]] = v }
        function show(a,   b, i) { for(i = 1; i <= a[0]; i++) b[i] = a[i]; return range(b, a[0]) }
        {
            n++
            add(again, "answered_again_ms"); add(reported, "failure_reported_ms"); add(until, "failing_until_ms"); add(back, "recovered_ms")
            failed[n] = get("failed")
            li = get("longest_immediate_ms"); ld = get("longest_delayed_ms")
            if(li + 0 > maxLi) maxLi = li
            if(ld + 0 > maxLd) maxLd = ld
            split(get("reported"), r, ",")
            for(k in r) if(r[k] != "") { split(r[k], w, "*"); kind[w[1]] += w[2] }
        }
        END {
            rep = ""
            for(k in kind) rep = rep (rep == "" ? "" : ", ") k " (" kind[k] ")"
            printf "| %s | %s | %s | %s | %s | %s | %s | %d | %d |\n", s, show(again), show(reported), show(until), show(back),
                range(failed, n), rep == "" ? "none" : rep, maxLi, maxLd
        }'
done
echo "($runs runs; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg))"
