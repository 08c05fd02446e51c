#!/usr/bin/env bash
# The one-command demo: builds the two programs if needed, starts the server
# from its folder in the background, then the client in the foreground.
# However the script ends (the client's end, Ctrl-C, a closed terminal, a
# failure) the server is stopped; none is ever left behind.
#
#   ./run.sh [--port PORT]     (default: the port of server/config.server)
#
# GREETING_BUILD names the build folder to use (default: build/).
set -euo pipefail
GREETING_ROOT=$(cd "$(dirname "$0")" && pwd)
. "$GREETING_ROOT/scripts/packages.sh"
. "$GREETING_ROOT/scripts/session.sh"

usage() {
    echo "usage: $0 [--port PORT]" >&2
    exit 2
}
port=
case "${1:-}" in
    "") ;;
    --port)
        port=${2:-}
        [[ $port =~ ^[1-9][0-9]{0,4}$ ]] && [ "$port" -le 65535 ] && [ $# -eq 2 ] || usage
        ;;
    *) usage ;;
esac

ensure_packages $GREETING_PACKAGES
build=${GREETING_BUILD:-$GREETING_ROOT/build}
echo "Building the server and the client in $build ..." >&2
configure_project "$build" RelWithDebInfo
cmake --build "$build" -j"$(nproc)" --target server client >/dev/null

# The endpoint comes from the server's configuration, with the port given on
# the command line in place of its own. Both programs get it as a layer on top
# of their configuration, so that they always agree.
endpoints=$(sed -n 's/^[[:space:]]*Hello\.Endpoints[[:space:]]*=[[:space:]]*//p' "$build/server/config.server" | tail -n 1)
host=$(sed -n 's/.*-h[[:space:]]\+\([^[:space:]]\+\).*/\1/p' <<<"$endpoints")
[ -n "$port" ] || port=$(sed -n 's/.*-p[[:space:]]\+\([0-9]\+\).*/\1/p' <<<"$endpoints")
if [ -z "$host" ] || [ -z "$port" ]; then
    echo "No host (-h) and port (-p) in Hello.Endpoints of server/config.server: '$endpoints'" >&2
    exit 1
fi
endpoints=$(sed "s/-p[[:space:]]\+[0-9]\+/-p $port/" <<<"$endpoints")
layer="$build/run/port-$port"
mkdir -p "$build/run"
echo "Hello.Endpoints=$endpoints" >"$layer.server"
echo "Hello.Proxy=hello:$endpoints" >"$layer.client"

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
on_exit stop_server

if (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null; then
    echo "Something already listens on $host:$port; stop it first." >&2
    exit 1
fi

(cd "$build/server" && exec ./server --Ice.Config=config.server,"$layer.server") &
server_pid=$!

# Wait until the server accepts connections, or has given up.
for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null && break
    kill -0 "$server_pid" 2>/dev/null || { echo "The server did not start." >&2; exit 1; }
    sleep 0.1
done

status=0
(cd "$build/client" && exec ./client --Ice.Config=config.client,"$layer.client") || status=$?
exit "$status"
