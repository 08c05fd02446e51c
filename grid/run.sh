#!/usr/bin/env bash
# The greeting service on the middleware's grid, on loopback: starts a
# registry and two nodes (data in a temporary folder), deploys the
# application, runs the client against it, and stops everything it started
# however the script ends: the client's end, Ctrl-C, a closed terminal, a
# failure.
#
#   grid/run.sh [PORT [PER_NODE]]
#       the registry on PORT (default: the port that grid/config.client.grid
#       names), PER_NODE servers on each node (default: grid.sh's, from the
#       node's processor threads)
#
# GREETING_BUILD names the build folder to use (default: build/).
set -euo pipefail
GREETING_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$GREETING_ROOT/scripts/packages.sh"
. "$GREETING_ROOT/scripts/build.sh"
. "$GREETING_ROOT/scripts/exit-trap.sh"

ensure_packages $GREETING_PACKAGES $GRID_PACKAGES
build=${GREETING_BUILD:-$GREETING_ROOT/build}
echo "Building the programs in $build ..." >&2
build_project "$build" RelWithDebInfo >/dev/null

# The registry's port: the one the client's grid configuration names, unless given.
locator=$(sed -n 's/^Ice\.Default\.Locator=//p' "$GREETING_ROOT/grid/config.client.grid")
port=${1:-$(sed -n 's/.* -p \([0-9]*\).*/\1/p' <<<"$locator")}
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "Something already listens on 127.0.0.1:$port; stop it first." >&2
    exit 1
fi

dir=$(mktemp -d)
stop_on_exit "$dir" "$GREETING_ROOT/grid/grid.sh" stop "$dir"

"$GREETING_ROOT/grid/grid.sh" start "$dir" "$port" "$build/server" ${2:+"$2"}
status=0
(cd "$build/client" &&
    exec ./client --Ice.Config=config.client.grid --Ice.Default.Locator="${locator/ -p [0-9]*/ -p $port}") || status=$?
exit "$status"
