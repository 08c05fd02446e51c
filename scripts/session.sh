# Sourced by the grid's scripts (grid, hosts): what they share.

# admin_password DIR LOCATOR: administration by password only, a fresh random
# one for the grid in DIR: the registry's crypt file DIR/admin-passwords and
# the administration tool's DIR/admin.cfg, both readable by their owner only.
admin_password() {
    local dir=$1 locator=$2 password
    password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
    (
        umask 077
        echo "admin $(openssl passwd -6 "$password")" > "$dir/admin-passwords"
        printf 'IceGridAdmin.Username=admin\nIceGridAdmin.Password=%s\nIce.Default.Locator=%s\n' \
            "$password" "$locator" > "$dir/admin.cfg"
    )
}

# stop_on_exit DIR COMMAND...: however the script ends (its end, Ctrl-C, a
# closed terminal, a failure), runs COMMAND to stop what it started, shows
# what the servers wrote (DIR/output) and removes DIR.
stop_on_exit() {
    _session_dir=$1
    shift
    _session_stop=("$@")
    trap _session_cleanup EXIT
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
}

_session_cleanup() {
    # Also when the terminal is gone and nothing can be written: no step may
    # stop the clean-up.
    set +e
    trap '' HUP INT TERM PIPE
    "${_session_stop[@]}"
    {
        echo "The servers wrote:"
        tail -n +1 "$_session_dir"/output/*.out
    } 2>/dev/null
    rm -rf "$_session_dir"
}
