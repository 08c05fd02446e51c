#!/usr/bin/env bash
# The one-command demo: builds if needed, starts the server from its folder in
# the background, then the client in the foreground. However the script ends
# (the client's end, Ctrl-C, a closed terminal, a failure) the server is
# stopped; none is ever left behind.
set -euo pipefail
GREETING_ROOT=$(cd "$(dirname "$0")" && pwd)
. "$GREETING_ROOT/scripts/packages.sh"

ensure_packages $GREETING_PACKAGES
build="$GREETING_ROOT/build"
build_project "$build" RelWithDebInfo >/dev/null

# The endpoint the shipped configurations agree on.
host=127.0.0.1
port=10000

server_pid=
stop_server() {
    [ -n "$server_pid" ] || return 0
    if kill -0 "$server_pid" 2>/dev/null; then
        # An interrupt stops the server in order: waiting greetings are cancelled.
        # (A background job of a script ignores SIGINT, so send SIGTERM.)
        kill -TERM "$server_pid" 2>/dev/null || true
        for _ in $(seq 50); do
            kill -0 "$server_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$server_pid" 2>/dev/null || true
    fi
    wait "$server_pid" 2>/dev/null || true
    server_pid=
}
trap stop_server EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

if (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null; then
    echo "Something already listens on $host:$port; stop it first." >&2
    exit 1
fi

(cd "$build/server" && exec ./server) &
server_pid=$!

# Wait until the server accepts connections, or has given up.
for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null && break
    kill -0 "$server_pid" 2>/dev/null || { echo "The server did not start." >&2; exit 1; }
    sleep 0.1
done

status=0
(cd "$build/client" && exec ./client) || status=$?
exit "$status"
