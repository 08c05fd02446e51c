#!/usr/bin/env bash
# The greeting service on the middleware's grid, on loopback: starts a
# registry and two nodes (data in a temporary folder), deploys the
# application, runs the client against it, and shows every server's lines in
# this terminal as they come, each marked with its server
# ("GreetingServer-1: Hello World!"). However the script ends (the client's
# end, Ctrl-C, a closed terminal, a failure) it stops everything it started
# and removes the folder.
#
#   grid/run.sh [PORT [PER_NODE]]
#       the registry on PORT (default: the port that grid/config.client.grid
#       names), PER_NODE servers on each node (default: grid.sh's, from the
#       node's processor threads)
#
# GREETING_BUILD names the build folder to use (default: build/).
set -euo pipefail
GREETING_ROOT=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../scripts/usage.sh
. "$GREETING_ROOT/scripts/usage.sh"
# shellcheck source=../scripts/packages.sh
. "$GREETING_ROOT/scripts/packages.sh"
# shellcheck source=../scripts/build.sh
. "$GREETING_ROOT/scripts/build.sh"
# shellcheck source=../scripts/exit-trap.sh
. "$GREETING_ROOT/scripts/exit-trap.sh"
# shellcheck source=../scripts/endpoints.sh
. "$GREETING_ROOT/scripts/endpoints.sh"

[ "${1:-}" != --help ] || show_help
[[ ${1:-} != -* ]] || refuse "unknown option '$1' (the registry's port is given alone: grid/run.sh PORT)"
[ $# -le 2 ] || refuse "too many arguments"
if [ $# -ge 1 ] && ! { [[ $1 =~ ^[1-9][0-9]{0,4}$ ]] && [ "$1" -le 65535 ]; }; then
    refuse "PORT is a port (1 to 65535), not '$1'"
fi
if [ $# -eq 2 ] && ! [[ $2 =~ ^[1-9][0-9]*$ ]]; then
    refuse "PER_NODE is a number of servers (1 or more), not '$2'"
fi

ensure_packages $GREETING_PACKAGES $GRID_PACKAGES
build=${GREETING_BUILD:-$GREETING_ROOT/build}
build_targets "$build" "the server and the client" server client

# The registry's port: the one the client's grid configuration names, unless given.
locator=$(setting_of "$GREETING_ROOT/grid/config.client.grid" Ice.Default.Locator)
port=${1:-$(endpoint_option "${locator#*:}" -p)}
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "Something already listens on 127.0.0.1:$port; stop it first." >&2
    exit 1
fi

dir=$(mktemp -d)
tail_pid=
marker_pid=

# The servers' lines, as the nodes write them to DIR/output/<server>.out and
# .err: one tail follows every file and names each as it switches between
# them ("==> FILE <=="); mark_lines puts the server's name before each line,
# standard output's on standard output, standard error's on standard error.
# tail ends by itself should this script be killed (--pid), and mark_lines
# with it, at the end of its input.
follow_servers() {
    mkfifo -m 600 "$dir/follow"
    mark_lines <"$dir/follow" &
    marker_pid=$!
    tail -n +1 -F -s 0.2 --pid=$$ "$dir"/output/*.out "$dir"/output/*.err >"$dir/follow" 2>/dev/null &
    tail_pid=$!
}

# mark_lines: tail's output, each line marked with its server. (A shell loop
# reads a line as soon as it is there; awk and sed may wait to fill a buffer.)
mark_lines() {
    local line server=server err=0 blanks=0
    while IFS= read -r line; do
        if [[ $line =~ ^==\>\ .*/([^/]+)\.(out|err)\ \<==$ ]]; then
            server=${BASH_REMATCH[1]}
            [ "${BASH_REMATCH[2]}" = err ] && err=1 || err=0
            blanks=0
        elif [ -z "$line" ]; then
            # tail writes an empty line before each name but the first: an
            # empty line counts only once a line of the file follows it.
            blanks=$((blanks + 1))
        else
            for (( ; blanks > 0; blanks--)); do
                show_line "$server:" "$err"
            done
            show_line "$server: $line" "$err"
        fi
    done
}

# show_line LINE ERR: LINE on standard output, or standard error with ERR 1.
show_line() {
    if [ "$2" -eq 1 ]; then
        printf '%s\n' "$1" >&2
    else
        printf '%s\n' "$1"
    fi
}

# The grid first, then what its servers wrote last, then the folder.
stop_grid() {
    echo "Stopping the grid: its servers, nodes and registry (about 4 s) ..." >&2
    "$GREETING_ROOT/grid/grid.sh" stop "$dir"
    if [ -n "$tail_pid" ]; then
        # tail reads each file as it grows; a moment lets it take the servers' last lines.
        sleep 0.3
        kill -TERM "$tail_pid" 2>/dev/null || true
        wait "$tail_pid" 2>/dev/null || true
        wait "$marker_pid" 2>/dev/null || true
    fi
    rm -rf "$dir"
}
on_exit stop_grid

"$GREETING_ROOT/grid/grid.sh" start "$dir" "$port" "$build/server" ${2:+"$2"}
# Every server has been started once, so each one's files are there now.
follow_servers
status=0
(cd "$build/client" &&
    exec ./client --Ice.Config=config.client.grid --Ice.Default.Locator="${locator/ -p [0-9]*/ -p $port}") || status=$?
exit "$status"
