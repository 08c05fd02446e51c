#!/usr/bin/env bash
# Starts and stops a grid on loopback: a registry and two nodes, with the
# greeting application deployed on them.
#
#   grid/grid.sh start DIR PORT SERVERDIR [PER_NODE]
#                                           registry on 127.0.0.1:PORT, data in DIR,
#                                           PER_NODE servers on each node
#   grid/grid.sh stop DIR                   stops all it started in DIR
#   grid/grid.sh logs DIR                   what the registry and nodes reported
#
# SERVERDIR holds the built server program and its config.server; the grid
# runs a copy of both from DIR/server. The nodes write each server's output
# to DIR/output/<server>.out and .err.
#
# Node N runs GreetingServer-N, and with more than one server per node also
# GreetingServer-N-2 ... GreetingServer-N-PER_NODE, all replicas of the one
# object. PER_NODE defaults to the node's processor threads shared among the
# nodes (at least one): each server dispatches on one thread, and on loopback
# both nodes run on one host, so that the host runs one server for each of
# its processor threads.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../scripts/usage.sh
. "$here/../scripts/usage.sh"
# shellcheck source=../scripts/grid-lib.sh
. "$here/../scripts/grid-lib.sh"
# shellcheck source=../scripts/stop-processes.sh
. "$here/../scripts/stop-processes.sh"
instance=GreetingGrid
nodes="node1 node2"

start() {
    local dir=$1 port=$2 serverdir=$3 perNode=$4 user
    if [ -n "$perNode" ] && ! [[ "$perNode" =~ ^[1-9][0-9]*$ ]]; then
        echo "servers per node: a positive number, not '$perNode'" >&2
        return 2
    fi
    install_server "$dir" "$serverdir"
    mkdir -p "$dir/registry"
    local locator="$instance/Locator:tcp -h 127.0.0.1 -p $port"
    user=$(server_account "$dir")
    server_output "$dir" "$user"
    grid_certs "$dir" "$user" 127.0.0.1

    admin_password "$dir" "$locator"

    # Every local user reaches the registry's ports: only the grid's own
    # members may register (scripts/grid-lib.sh), lookups stay open to all.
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
    for _ in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
        sleep 0.1
    done

    local node
    for node in $nodes; do
        node_config "$dir" "$node" 127.0.0.1 "$user" "$locator" > "$dir/$node.cfg"
        icegridnode --Ice.Config="$dir/$node.cfg" >"$dir/$node.log" 2>&1 &
        echo $! > "$dir/$node.pid"
    done

    deploy_when_ready "$dir" 100 nodes_registered deploy "$user" "$perNode"
}

# nodes_registered DIR: both nodes have registered with the registry.
nodes_registered() {
    local registered
    registered=$(admin "$1" "node list" 2>/dev/null) || return 1
    grep -qx node1 <<<"$registered" && grep -qx node2 <<<"$registered"
}

# deploy DIR USER PER_NODE: adds the application, its servers run as USER
# (its first server on each node), and instantiates its server template for
# the other servers of each node (PER_NODE of them, or serversFor's default).
deploy() {
    local dir=$1 user=$2 perNode=$3 node n=0 k count
    admin "$dir" "application add '$here/application.xml' serverdir='$dir/server' certdir='$dir/server/certs' user='$user'" || return 1
    for node in $nodes; do
        n=$((n + 1))
        count=${perNode:-$(serversFor "$dir" "$node")}
        for k in $(seq 2 "$count"); do
            admin "$dir" "server template instantiate Greeting $node GreetingServer index=$n-$k" || return 1
        done
    done
}

# serversFor DIR NODE: the default number of servers on NODE, from the
# processor threads that the node reports.
serversFor() {
    local threads share
    threads=$(admin "$1" "node describe $2" | sed -n "s/.*number of threads = \`\([0-9]*\)'.*/\1/p")
    share=$(( ${threads:-1} / $(wc -w <<<"$nodes") ))
    echo $(( share > 1 ? share : 1 ))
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
    # it (its command line names its configuration in DIR), told on standard
    # error: a node that stops as it should leaves none.
    stop_processes "$dir" $nodes
    stop_processes "$dir" registry
    local left pid args pids=()
    left=$(pgrep -a -f -- "--Ice.Config=$dir/node" || true)
    [ -n "$left" ] || return 0
    while read -r pid args; do
        echo "note: pid $pid outlived its node, now sent SIGTERM: $args" >&2
        pids+=("$pid")
    done <<<"$left"
    stop_within 10 "${pids[@]}" || true
}

# stop_processes DIR NAME...: stops the processes whose pids DIR/NAME.pid hold.
stop_processes() {
    local dir=$1 name pids=()
    shift
    for name in "$@"; do
        [ -f "$dir/$name.pid" ] || continue
        pids+=("$(cat "$dir/$name.pid")")
        rm -f "$dir/$name.pid"
    done
    stop_within 10 "${pids[@]}" || true
}

# logs DIR: what in the registry's, the nodes' and the servers' logs reports
# a problem.
logs() {
    show_problems "$1"/registry.log "$1"/node1.log "$1"/node2.log "$1"/output/*.err
}

case "${1:-}" in
    --help) show_help ;;
    start) [ $# -eq 4 ] || [ $# -eq 5 ] || refuse "start takes DIR PORT SERVERDIR [PER_NODE]"
        start "$2" "$3" "$4" "${5:-}" ;;
    stop) [ $# -eq 2 ] || refuse "stop takes DIR"; stop "$2" ;;
    logs) [ $# -eq 2 ] || refuse "logs takes DIR"; logs "$2" ;;
    "") refuse "no command" ;;
    *) refuse "unknown command '$1'" ;;
esac
