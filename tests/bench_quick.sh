#!/usr/bin/env bash
# Keeps the benchmarks working: runs them on small counts against this build
# and checks that exactly the expected figures, each with a median, and the
# charts came out. Figures are found by their ids; speed is not judged.
set -euo pipefail
root=$1
build=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

"$root/bench/run.sh" --quick --build "$build" --out "$out" >"$out/log" 2>&1 || { cat "$out/log"; exit 1; }

# A quick run says one thing about goals: that they are not judged.
said=$(grep '^goals' "$out/log" || true)
[ "$said" = "goals: not judged in a quick run" ] || { echo "a quick run says of its goals:"$'\n'"$said"; exit 1; }

expected=(immediate.full_payload immediate.vs_raw immediate.copy
          roundtrip.0 roundtrip.1000000 roundtrip.4000000 roundtrip.16000000 roundtrip.60000000
          server_memory.per_waiting_greeting
          queue.memory_per_greeting queue.accept_rate queue.cancel_all queue.cancel_server_cpu
          queue.cancel_server_cpu_in_order queue.cancel_thread_cpu queue.cancel_thread_cpu_in_order
          dispatch.with_waiting
          client_memory.per_outstanding_greeting)
for callers in 1 4 16 64; do
    for target in threaded_echo epoll_echo epoll_echoes default tuned; do
        expected+=("concurrency.$target.$callers")
    done
done
expected+=(concurrency.tuned_vs_default.1 concurrency.tuned_vs_default.64
           concurrency.growing_vs_default.1 concurrency.growing_vs_default.64
           concurrency.cpu.threaded_echo concurrency.cpu.epoll_echo concurrency.cpu.default concurrency.cpu.tuned
           concurrency.callers_cpu.threaded_echo concurrency.callers_cpu.epoll_echo
           concurrency.callers_cpu.default concurrency.callers_cpu.tuned
           concurrency.busy_cores.threaded_echo concurrency.busy_cores.epoll_echo
           concurrency.busy_cores.default concurrency.busy_cores.tuned
           concurrency.order.default concurrency.order.pool8serial concurrency.order.pool8
           hostile.unread.rate hostile.unread.rate_unbounded hostile.unread.alone_peak hostile.unread.cut hostile.unread.served
           hostile.oversized.failed_after hostile.oversized.peak hostile.oversized.warned
           hostile.stalled.peak hostile.stalled.after hostile.stalled.bystander
           hostile.oneway.held hostile.oneway.bystander hostile.unread.peak
           hostile.idle.open hostile.idle.bystander hostile.share.bystander_accepted hostile.compressed.peak hostile.compressed.bystander
           hostile.facet.peak hostile.facet.bystander)
for callers in 1 4 8; do
    expected+=("full_greetings.default.$callers" "full_greetings.tuned.$callers")
done
expected+=(full_greetings.memory.tuned)
# One default server driven by Ice's own library, in its two forms and from processes.
for form in sync callback; do
    for callers in 1 4 16 64; do
        expected+=("concurrency.ice_$form.$callers")
    done
    expected+=("concurrency.cpu.ice_$form" "concurrency.callers_cpu.ice_$form")
done
expected+=(concurrency.ice_processes.16 concurrency.ice_processes.64 concurrency.cpu.ice_processes)
# The many-callers rates whose raw callers also run from processes of their own,
# and those whose server's cost under them is held against Ice's own callers.
spread=(threaded_echo epoll_echoes default tuned)
bounded=(default tuned)
# The grid's figures, where its programs are installed.
grid=
if command -v icegridnode icegridregistry icegridadmin >/dev/null; then
    grid=yes
    for callers in 1 4 16 64; do
        expected+=("concurrency.grid.$callers")
    done
    for callers in 1 4 8; do
        expected+=("full_greetings.grid.$callers")
    done
    spread+=(grid)
    bounded+=(grid)
    expected+=(concurrency.grid_vs_default.1 concurrency.grid_vs_tuned.64
               concurrency.callers_cpu.grid concurrency.busy_cores.grid
               concurrency.cpu.grid concurrency.cpu_grid_vs_echo.64)
fi
for target in "${spread[@]}"; do
    expected+=("concurrency.processes.$target.2" "concurrency.processes.$target.4")
done
for target in "${bounded[@]}"; do
    expected+=("concurrency.callers_bound.$target")
done

# The gRPC peer's figures, where it was built (gRPC C++ found at configure time).
grpc=
if [ -x "$build/bench/peer/grpc_greeting_server" ]; then
    grpc=yes
    for form in sync callback; do
        for callers in 1 4 16 64; do
            expected+=("concurrency.grpc_$form.$callers")
        done
        expected+=("concurrency.cpu.grpc_$form" "concurrency.callers_cpu.grpc_$form" "immediate.grpc_${form}_full_payload")
    done
    expected+=(concurrency.default_vs_grpc.1 concurrency.default_vs_grpc.16 concurrency.default_vs_grpc.64
               concurrency.ice_vs_grpc.1 concurrency.ice_vs_grpc.16 concurrency.ice_vs_grpc.64
               immediate.grpc_full_payload)
fi

# The browser's figures, where a browser can be had.
# shellcheck source=../scripts/packages.sh
. "$root/scripts/packages.sh"
if [ -f "$build/web/page/index.html" ] && "$(browser_python)" "$root/support/browser.py"; then
    expected+=(browser.cpp_tcp browser.cpp_ws browser.chromium_ws browser.chromium_ws_vs_tcp browser.chromium_ws_512k
               browser.server_cpu.tcp browser.server_cpu.cpp_ws browser.server_cpu.chromium_ws
               browser.server_cpu.chromium_ws_512k)
fi

status=0
# Rows are: id,"name",unit,median,...
found=$(tail -n +2 "$out/summary.csv" | cut -d, -f1 | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
if [ "$found" != "$wanted" ]; then
    echo "figures differ from the expected ids (< expected, > found):"
    diff <(echo "$wanted") <(echo "$found") || true
    status=1
fi
for id in "${expected[@]}"; do
    grep -qE "^$id,\"[^\"]*\",[^,]*,[0-9.e+-]+," "$out/summary.csv" || { echo "no median for $id"; status=1; }
done
# The figures that have goals carry one and its verdict in the last two
# columns (a quick run does not judge by it); the others carry neither.
with_goals=(immediate.full_payload server_memory.per_waiting_greeting queue.memory_per_greeting
            queue.cancel_server_cpu dispatch.with_waiting concurrency.order.default concurrency.order.pool8serial
            hostile.stalled.after hostile.oneway.held hostile.unread.peak hostile.unread.rate hostile.unread.cut hostile.idle.open
            hostile.oneway.bystander hostile.unread.served hostile.idle.bystander
            hostile.share.bystander_accepted hostile.oversized.failed_after hostile.oversized.peak hostile.oversized.warned
            hostile.compressed.peak hostile.compressed.bystander hostile.facet.peak hostile.facet.bystander
            full_greetings.tuned.4 full_greetings.tuned.8 browser.chromium_ws)
if [ -n "$grid" ]; then
    with_goals+=(concurrency.grid.64 concurrency.grid_vs_default.1 concurrency.cpu_grid_vs_echo.64
                 full_greetings.grid.4 full_greetings.grid.8)
fi
if [ -n "$grpc" ]; then
    with_goals+=(concurrency.ice_vs_grpc.1 concurrency.ice_vs_grpc.16 concurrency.ice_vs_grpc.64 immediate.grpc_full_payload)
fi
for target in "${bounded[@]}"; do
    with_goals+=("concurrency.callers_bound.$target")
done
for id in "${expected[@]}"; do
    row=$(awk -F, -v id="$id" '$1 == id' "$out/summary.csv")
    if [[ " ${with_goals[*]} " == *" $id "* ]]; then
        [[ $row =~ ,\"[^\"]+\",(met|MISSED)$ ]] || { echo "no goal with a verdict for $id: $row"; status=1; }
    else
        [[ $row == *',"",' ]] || { echo "a goal or a verdict for $id: $row"; status=1; }
    fi
done
# The README's tables are made from a run's figures: every figure with a goal in the verdicts.
cp "$root/bench/README.md" "$out/README.md"
if python3 "$root/bench/tables.py" "$out" "$out/README.md" && python3 "$root/bench/tables.py" --check "$out" "$out/README.md"; then
    for id in "${with_goals[@]}"; do
        grep -qF "| \`$id\` |" "$out/README.md" || { echo "tables.py left out $id"; status=1; }
    done
else
    echo "tables.py failed on the run's figures"
    status=1
fi
for file in latest.txt summary.csv roundtrip.csv roundtrip.png concurrency.csv concurrency.png; do
    [ -s "$out/$file" ] || { echo "missing $file"; status=1; }
done
[ $status -eq 0 ] || cat "$out/log"
exit $status
