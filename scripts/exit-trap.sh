# shellcheck shell=bash
# Sourced by the project's run scripts and shell tests (run.sh, grid/run.sh,
# hosts/, tests/checks.sh): the clean-up on every way out.

# on_exit COMMAND...: however the script ends (its end, Ctrl-C, a closed
# terminal, a failure), runs COMMAND once, with the script's exit status as
# its last argument. The script ends with that status; COMMAND may end it
# with another (exit N). Nothing in COMMAND can stop the clean-up.
on_exit() {
    _on_exit=("$@")
    trap _run_on_exit EXIT
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
}

_run_on_exit() {
    local status=$?
    # Also when the terminal is gone and nothing can be written.
    set +e
    trap '' HUP INT TERM PIPE
    "${_on_exit[@]}" "$status"
    exit "$status"
}

# stop_on_exit DIR COMMAND...: on every way out (on_exit), runs COMMAND to
# stop what the script started, shows what the servers wrote (DIR/output)
# and removes DIR.
stop_on_exit() {
    _stop_dir=$1
    shift
    _stop_command=("$@")
    on_exit _stop_and_remove
}

_stop_and_remove() {
    "${_stop_command[@]}"
    {
        echo "The servers wrote:"
        tail -n +1 "$_stop_dir"/output/*.out
    } 2>/dev/null
    rm -rf "$_stop_dir"
}
