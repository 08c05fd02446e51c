# Sourced by the shell tests. A test works in the temporary folder $tmp,
# which goes on every way out, after the test's own function cleanup if it
# has one (to stop what it started). A check that fails is recorded with
# fail and the test goes on; finish gives the verdict.
tmp=$(mktemp -d)
failures=0

on_exit() {
    if declare -F cleanup >/dev/null; then
        cleanup
    fi
    rm -rf "$tmp"
}
trap on_exit EXIT
trap 'exit 130' INT TERM HUP

# fail MESSAGE: a check failed.
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# finish WHAT: exits with failure if any check failed.
finish() {
    [ "$failures" -eq 0 ] || exit 1
    echo "$1: all checks passed"
}
