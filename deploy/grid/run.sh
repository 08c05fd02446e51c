#!/usr/bin/env bash
# The greeting service on the middleware's grid, on loopback: starts a
# registry and two nodes (data in a temporary folder), deploys the
# application, runs the client against it, and stops everything it started
# when the client ends or on Ctrl-C.
set -euo pipefail
GREETING_ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$GREETING_ROOT/scripts/packages.sh"

ensure_packages $GREETING_PACKAGES $GRID_PACKAGES
build="$GREETING_ROOT/build"
build_project "$build" RelWithDebInfo >/dev/null

# The registry's port, as config.client.grid names it.
port=4061
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "Something already listens on 127.0.0.1:$port; stop it first." >&2
    exit 1
fi

dir=$(mktemp -d)
cleanup() {
    "$GREETING_ROOT/deploy/grid/grid.sh" stop "$dir"
    echo "The servers wrote:"
    tail -n +1 "$dir"/output/*.out 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$GREETING_ROOT/deploy/grid/grid.sh" start "$dir" "$port" "$build/server"
status=0
(cd "$build/client" && exec ./client --Ice.Config=config.client.grid) || status=$?
exit "$status"
