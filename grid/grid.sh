#!/usr/bin/env bash
# Starts and stops a grid on loopback: a registry and two nodes, with the
# greeting application deployed on them.
#
#   grid/grid.sh start DIR PORT SERVERDIR   registry on 127.0.0.1:PORT, data in DIR
#   grid/grid.sh stop DIR                   stops all it started in DIR
#   grid/grid.sh logs DIR                   what the registry and nodes reported
#
# SERVERDIR holds the built server program and its config.server; the grid
# runs a copy of both from DIR/server. The nodes write each server's output
# to DIR/output/<server>.out and .err.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../scripts/session.sh"
instance=GreetingGrid
servers="GreetingServer-1 GreetingServer-2"

start() {
    local dir=$1 port=$2 serverdir=$3
    install_server "$dir" "$serverdir"
    mkdir -p "$dir/registry"
    local locator="$instance/Locator:tcp -h 127.0.0.1 -p $port"
    server_account "$dir"
    grid_certs "$dir" "$server_user" 127.0.0.1

    admin_password "$dir" "$locator"

    # Every local user reaches the registry's ports: only the grid's own
    # members may register (session.sh), lookups stay open to all.
    {
        cat <<CFG
IceGrid.InstanceName=$instance
IceGrid.Registry.Client.Endpoints=tcp -h 127.0.0.1 -p $port
IceGrid.Registry.LMDB.Path=$dir/registry
IceGrid.Registry.AdminCryptPasswords=$dir/admin-passwords
CFG
        registry_tls "$dir" 127.0.0.1 Master
    } > "$dir/registry.cfg"
    icegridregistry --Ice.Config="$dir/registry.cfg" >"$dir/registry.log" 2>&1 &
    echo $! > "$dir/registry.pid"
    local i
    for i in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
        sleep 0.1
    done

    local node
    for node in node1 node2; do
        node_config "$dir" "$node" 127.0.0.1 "$server_as_root" "$locator" > "$dir/$node.cfg"
        icegridnode --Ice.Config="$dir/$node.cfg" >"$dir/$node.log" 2>&1 &
        echo $! > "$dir/$node.pid"
    done

    deploy_when_ready "$dir" 100 nodes_registered \
        "application add '$here/application.xml' serverdir='$dir/server' certdir='$dir/server/certs' user='$server_user'"
}

# nodes_registered DIR: both nodes have registered with the registry.
nodes_registered() {
    local nodes
    nodes=$(admin "$1" "node list" 2>/dev/null) || return 1
    grep -qx node1 <<<"$nodes" && grep -qx node2 <<<"$nodes"
}

# admin DIR COMMAND: one command of the grid's administration tool.
admin() {
    icegridadmin --Ice.Config="$1/admin.cfg" -e "$2"
}

stop() {
    local dir=$1
    # Nodes first, together: each stops its servers through their Process
    # facet (every waiting greeting is cancelled) before it ends. Then the
    # registry. Last, any server whose node was gone before it could stop
    # it: its command line names its configuration in DIR.
    stop_processes "$dir" node1 node2
    stop_processes "$dir" registry
    local pid pids=()
    for pid in $(pgrep -f -- "--Ice.Config=$dir/node" || true); do
        kill -TERM "$pid" 2>/dev/null && pids+=("$pid")
    done
    stop_pids "${pids[@]}"
}

# stop_processes DIR NAME...: ends the processes whose pids DIR/NAME.pid hold.
stop_processes() {
    local dir=$1 name pid pids=()
    shift
    for name in "$@"; do
        [ -f "$dir/$name.pid" ] || continue
        pid=$(cat "$dir/$name.pid")
        kill -TERM "$pid" 2>/dev/null && pids+=("$pid")
        rm -f "$dir/$name.pid"
    done
    stop_pids "${pids[@]}"
}

# stop_pids PID...: waits up to 10 s for processes sent SIGTERM to end, then
# kills what is left.
stop_pids() {
    local pid alive
    for _ in $(seq 100); do
        alive=0
        for pid in "$@"; do
            kill -0 "$pid" 2>/dev/null && alive=1
        done
        [ $alive -eq 0 ] && return 0
        sleep 0.1
    done
    for pid in "$@"; do
        kill -KILL "$pid" 2>/dev/null || true
    done
}

# logs DIR: what in the registry's, the nodes' and the servers' logs reports
# a problem.
logs() {
    show_problems "$1"/registry.log "$1"/node1.log "$1"/node2.log "$1"/output/*.err
}

case "${1:-}" in
    start) [ $# -eq 4 ] || { echo "usage: $0 start DIR PORT SERVERDIR" >&2; exit 2; }; start "$2" "$3" "$4" ;;
    stop) [ $# -eq 2 ] || { echo "usage: $0 stop DIR" >&2; exit 2; }; stop "$2" ;;
    logs) [ $# -eq 2 ] || { echo "usage: $0 logs DIR" >&2; exit 2; }; logs "$2" ;;
    *) echo "usage: $0 start DIR PORT SERVERDIR | stop DIR | logs DIR" >&2; exit 2 ;;
esac
