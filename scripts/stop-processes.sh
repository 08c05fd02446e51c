# shellcheck shell=bash
# Sourced by the scripts that stop the processes they started (run.sh,
# grid/grid.sh, tests/package_test.sh): each is asked to stop, and killed only
# when it will not end in time.

# stop_within SECONDS PID...: asks each process to stop (SIGTERM), then
# kill_after SECONDS. (A background job of a script ignores SIGINT, so the
# request is SIGTERM.)
stop_within() {
    local seconds=$1 pid
    shift
    for pid in "$@"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    kill_after "$seconds" "$@"
}

# kill_after SECONDS PID...: waits up to SECONDS for processes already asked
# to stop to end, then kills (SIGKILL) those still running; fails if it had
# to. The caller reaps its own children (wait).
kill_after() {
    local seconds=$1 pid
    shift
    wait_ended "$seconds" "$@" && return 0
    for pid in "$@"; do
        kill -KILL "$pid" 2>/dev/null || true
    done
    return 1
}

# wait_ended SECONDS PID...: waits up to SECONDS (checked every 0.1 s) until
# none of the processes runs; fails if one still does.
wait_ended() {
    local tries=$(($1 * 10)) try pid alive
    shift
    for try in $(seq 0 "$tries"); do
        alive=
        for pid in "$@"; do
            if kill -0 "$pid" 2>/dev/null; then
                alive=1
                break
            fi
        done
        [ -n "$alive" ] || return 0
        [ "$try" -eq "$tries" ] || sleep 0.1
    done
    return 1
}
