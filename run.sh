#!/usr/bin/env bash
# The one-command demo: builds the two programs if needed, starts the server
# from its folder in the background, then the client in the foreground.
# However the script ends (the client's end, Ctrl-C, a closed terminal, a
# failure) the server is stopped; none is ever left behind.
#
#   ./run.sh [--port PORT]     (default: the port of server/config.server)
#   ./run.sh --web [--port PORT]
#
# --web: the server with server/config.server.web on top, and the web page
# served on loopback in place of the client; the address to open is printed.
# PORT is then the WebSocket endpoint's, the session keeps only that one, and
# the page goes to a free port; without it the ports are those of the file
# (the page's from the first of Greeting.Origins). The server admits the page
# by both of its loopback names (http://127.0.0.1:P and http://localhost:P),
# besides the origins that the file lists.
#
# GREETING_BUILD names the build folder to use (default: build/).
set -euo pipefail
GREETING_ROOT=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/usage.sh
. "$GREETING_ROOT/scripts/usage.sh"
# shellcheck source=scripts/packages.sh
. "$GREETING_ROOT/scripts/packages.sh"
# shellcheck source=scripts/build.sh
. "$GREETING_ROOT/scripts/build.sh"
# shellcheck source=scripts/exit-trap.sh
. "$GREETING_ROOT/scripts/exit-trap.sh"
# shellcheck source=scripts/stop-processes.sh
. "$GREETING_ROOT/scripts/stop-processes.sh"
# shellcheck source=scripts/endpoints.sh
. "$GREETING_ROOT/scripts/endpoints.sh"

port=
web=
# The command that starts this session again, as the page tells it.
again="./run.sh --web"
while [ $# -gt 0 ]; do
    case "$1" in
        --help) show_help ;;
        --web) web=1 ;;
        --port)
            [ -z "$port" ] || refuse "--port given twice"
            port=${2:-}
            [[ $port =~ ^[1-9][0-9]{0,4}$ ]] && [ "$port" -le 65535 ] || refuse "--port takes a port (1 to 65535), not '$port'"
            again="$again --port $port"
            shift
            ;;
        *) refuse "unknown argument '$1'" ;;
    esac
    shift
done

ensure_packages $GREETING_PACKAGES
build=${GREETING_BUILD:-$GREETING_ROOT/build}
if [ -n "$web" ]; then
    ensure_commands $WEB_PACKAGES
    build_targets "$build" "the server and the web page" server web
else
    build_targets "$build" "the server and the client" server client
fi

# The endpoint comes from the server's configuration, with the port given on
# the command line in place of its own. Both programs get it as a layer on top
# of their configuration, so that they always agree.
if [ -n "$web" ]; then
    config="$build/server/config.server.web"
    endpoints=$(setting_of "$config" Hello.Endpoints)
    # The endpoint the page calls is the ws one.
    endpoint=$(endpoints_each "$endpoints" | grep '^ws ' | head -n 1 || true)
    origins=$(setting_of "$config" Greeting.Origins)
    origin=$(awk '{print $1}' <<<"$origins")
    # With a port of its own, the page goes to a free one (0).
    page_port=0
    # (An extended expression: in a basic one, \| under a | delimiter is a plain |.)
    [ -n "$port" ] || page_port=$(sed -n -E 's#^http://(127\.0\.0\.1|localhost):([0-9]+)$#\2#p' <<<"$origin")
    if [ -z "$page_port" ]; then
        echo "The first of Greeting.Origins in server/config.server.web is not http://127.0.0.1:PORT or http://localhost:PORT: '$origin'" >&2
        exit 1
    fi
else
    config="$build/server/config.server"
    endpoints=$(setting_of "$config" Hello.Endpoints)
    endpoint=$endpoints
fi
host=$(endpoint_option "$endpoint" -h)
[ -n "$port" ] || port=$(endpoint_option "$endpoint" -p)
if [ -z "$host" ] || [ -z "$port" ]; then
    echo "No host (-h) and port (-p) in Hello.Endpoints of ${config#"$build/"}: '$endpoints'" >&2
    exit 1
fi
endpoint=$(endpoints_with "$endpoint" -p "$port")
mkdir -p "$build/run"
if [ -n "$web" ]; then
    layer="$build/run/web-$port"
    # With a port of its own, the session keeps the ws endpoint alone.
    [ "$page_port" -ne 0 ] || endpoints=$endpoint
else
    layer="$build/run/port-$port"
    endpoints=$endpoint
    echo "Hello.Proxy=hello:$endpoint" >"$layer.client"
fi
echo "Hello.Endpoints=$endpoints" >"$layer.server"

server_pid=
page_pid=
# stop PID: stops a process of ours in order, within 5 s, or kills it.
stop() {
    stop_within 5 "$1" || true
    wait "$1" 2>/dev/null || true
}
stop_session() {
    # An interrupt stops the server in order: waiting greetings are cancelled.
    [ -z "$server_pid" ] || stop "$server_pid"
    [ -z "$page_pid" ] || stop "$page_pid"
    server_pid=
    page_pid=
}
on_exit stop_session

while read -r each; do
    each_host=$(endpoint_option "$each" -h)
    each_port=$(endpoint_option "$each" -p)
    if [ -n "$each_host" ] && [ -n "$each_port" ] && (exec 3<>"/dev/tcp/$each_host/$each_port") 2>/dev/null; then
        echo "Something already listens on $each_host:$each_port; stop it first." >&2
        exit 1
    fi
done < <(endpoints_each "$endpoints")

if [ -n "$web" ]; then
    # The page first: the server admits the page's origin, which is known
    # only once the page server listens (a free port with --port).
    page_log="$layer.page"
    python3 "$GREETING_ROOT/web/serve.py" --root "$build/web/page" --port "$page_port" \
        --proxy "hello:$endpoint" --session "$again" >"$page_log" 2>&1 &
    page_pid=$!
    for _ in $(seq 100); do
        grep -q '^serving ' "$page_log" && break
        kill -0 "$page_pid" 2>/dev/null || { cat "$page_log" >&2; echo "The page could not be served." >&2; exit 1; }
        sleep 0.1
    done
    page=$(sed -n 's/^serving //p' "$page_log")
    [ -n "$page" ] || { echo "The page could not be served." >&2; exit 1; }
    # A browser names the page as its address bar does: both loopback names
    # are admitted, and what the file lists besides.
    page_port=${page%/}
    page_port=${page_port##*:}
    listed="http://127.0.0.1:$page_port http://localhost:$page_port"
    read -ra file_origins <<<"$origins"
    for each in "${file_origins[@]}"; do
        [[ " $listed " == *" $each "* ]] || listed="$listed $each"
    done
    echo "Greeting.Origins=$listed" >>"$layer.server"
    (cd "$build/server" && exec ./server --Ice.Config=config.server,config.server.web,"$layer.server") &
else
    (cd "$build/server" && exec ./server --Ice.Config=config.server,"$layer.server") &
fi
server_pid=$!

# Wait until the server accepts connections, or has given up.
for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null && break
    kill -0 "$server_pid" 2>/dev/null || { echo "The server did not start." >&2; exit 1; }
    sleep 0.1
done

status=0
if [ -n "$web" ]; then
    echo "Open $page in a browser (or http://localhost:$page_port/). The server's output follows; Ctrl-C stops the server and the page."
    # Until the page stops the server, or the script is stopped.
    wait "$server_pid" || status=$?
    server_pid=
else
    (cd "$build/client" && exec ./client --Ice.Config=config.client,"$layer.client") || status=$?
fi
exit "$status"
