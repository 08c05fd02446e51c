# shellcheck shell=bash
# Sourced by the shell tests. A test works in the temporary folder $tmp,
# which goes on every way out, after the test's own function cleanup if it
# has one (to stop what it started; it is given the test's exit status). A
# check that fails is recorded with check or fail and the test goes on;
# finish gives the verdict, and a check that fails in cleanup fails the test
# too.
# shellcheck source=../scripts/exit-trap.sh
. "$(dirname "${BASH_SOURCE[0]}")/../scripts/exit-trap.sh"
tmp=$(mktemp -d)
failures=0

_checks_exit() {
    if declare -F cleanup >/dev/null; then
        cleanup "$1"
    fi
    rm -rf "$tmp"
    [ "$failures" -eq 0 ] || [ "$1" -ne 0 ] || exit 1
}
on_exit _checks_exit

# fail MESSAGE: a check failed.
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# check DESCRIPTION COMMAND...: one check, COMMAND's success.
check() {
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
    else
        fail "$what"
    fi
}

# ends_by_itself COMMAND...: runs COMMAND, which must end by itself, for at
# most 30 s; one that runs on is killed (status 124, or 137 when it ignores
# SIGTERM), so that a check fails at once rather than at the test's time-out.
ends_by_itself() {
    timeout -k 5 30 "$@"
}

# finish WHAT: exits with failure if any check failed.
finish() {
    [ "$failures" -eq 0 ] || exit 1
    echo "$1: all checks passed"
}
