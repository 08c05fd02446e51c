#!/usr/bin/env bash
# Starts and stops a grid on loopback: a registry and two nodes, with the
# greeting application deployed on them.
#
#   deploy/grid/grid.sh start DIR PORT SERVERDIR [PER_NODE]
#                                                  registry on 127.0.0.1:PORT, data in DIR,
#                                                  PER_NODE servers on each node
#   deploy/grid/grid.sh stop DIR                   stops all it started in DIR
#   deploy/grid/grid.sh logs DIR                   what the registry and nodes reported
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
. "$here/../session.sh"
instance=GreetingGrid
nodes="node1 node2"

start() {
    local dir=$1 port=$2 serverdir=$3 perNode=${4:-}
    if [ -n "$perNode" ] && ! [[ "$perNode" =~ ^[1-9][0-9]*$ ]]; then
        echo "servers per node: a positive number, not '$perNode'" >&2
        return 2
    fi
    mkdir -p "$dir/registry" "$dir/output" "$dir/server"
    # The servers run as another user (below): they must reach their program
    # and configuration in DIR and write their output.
    chmod 755 "$dir" "$dir/server"
    chmod 1777 "$dir/output"
    install -m 755 "$serverdir/server" "$dir/server/server"
    install -m 644 "$serverdir/config.server" "$dir/server/config.server"
    local locator="$instance/Locator:tcp -h 127.0.0.1 -p $port"

    admin_password "$dir" "$locator"

    cat > "$dir/registry.cfg" <<CFG
IceGrid.InstanceName=$instance
IceGrid.Registry.Client.Endpoints=tcp -h 127.0.0.1 -p $port
IceGrid.Registry.Server.Endpoints=tcp -h 127.0.0.1
IceGrid.Registry.Internal.Endpoints=tcp -h 127.0.0.1
IceGrid.Registry.LMDB.Path=$dir/registry
IceGrid.Registry.AdminCryptPasswords=$dir/admin-passwords
IceGrid.Registry.DynamicRegistration=0
CFG
    icegridregistry --Ice.Config="$dir/registry.cfg" >"$dir/registry.log" 2>&1 &
    echo $! > "$dir/registry.pid"
    local i
    for i in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
        sleep 0.1
    done

    # A node run by root starts its servers as nobody. Only where nobody
    # cannot reach DIR (a private temporary folder) do they run as root.
    local user="" asRoot=0
    if [ "$(id -u)" -eq 0 ]; then
        if runuser -u nobody -- test -x "$dir/server/server" -a -r "$dir/server/config.server" 2>/dev/null; then
            user=nobody
        else
            echo "note: nobody cannot reach $dir; the grid's servers run as root" >&2
            user=root
            asRoot=1
        fi
    fi

    local node
    for node in $nodes; do
        mkdir -p "$dir/$node"
        cat > "$dir/$node.cfg" <<CFG
Ice.Default.Locator=$locator
IceGrid.Node.Name=$node
IceGrid.Node.Endpoints=tcp -h 127.0.0.1
IceGrid.Node.Data=$dir/$node
IceGrid.Node.Output=$dir/output
IceGrid.Node.AllowRunningServersAsRoot=$asRoot
CFG
        icegridnode --Ice.Config="$dir/$node.cfg" >"$dir/$node.log" 2>&1 &
        echo $! > "$dir/$node.pid"
    done

    # Deploy once both nodes have registered, then start each server once, so
    # that a server that cannot start is reported now rather than at the first
    # greeting.
    for i in $(seq 100); do
        local registered
        registered=$(admin "$dir" "node list" 2>/dev/null || true)
        if grep -qx node1 <<<"$registered" && grep -qx node2 <<<"$registered"; then
            if deploy "$dir" "$user" "$perNode"; then
                return 0
            fi
            break
        fi
        sleep 0.1
    done
    echo "the grid did not come up:" >&2
    logs "$dir" >&2
    return 1
}

# deploy DIR USER PER_NODE: adds the application (its first server on each
# node), instantiates its server template for the other servers of each node,
# and starts every server.
deploy() {
    local dir=$1 user=$2 perNode=$3 node n=0 k server
    admin "$dir" "application add '$here/application.xml' serverdir='$dir/server' user='$user'" || return 1
    for node in $nodes; do
        n=$((n + 1))
        local count=${perNode:-$(serversFor "$dir" "$node")}
        for k in $(seq 2 "$count"); do
            admin "$dir" "server template instantiate Greeting $node GreetingServer index=$n-$k" || return 1
        done
    done
    for server in $(admin "$dir" "server list"); do
        admin "$dir" "server start $server" || return 1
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
    # it: its command line names its configuration in DIR.
    stop_processes "$dir" $nodes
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

# logs DIR: the lines of the registry's, the nodes' and the servers' logs
# that report a problem (the last lines of each where none does).
logs() {
    local dir=$1 log lines
    for log in "$dir"/registry.log "$dir"/node1.log "$dir"/node2.log "$dir"/output/*.err; do
        [ -s "$log" ] || continue
        lines=$(grep -i -E 'error|warning|cannot|denied|fail|exception' "$log" | tail -n 20 || true)
        [ -n "$lines" ] || lines=$(tail -n 5 "$log")
        printf '%s:\n%s\n' "$log" "$lines"
    done
}

case "${1:-}" in
    start) [ $# -eq 4 ] || [ $# -eq 5 ] || { echo "usage: $0 start DIR PORT SERVERDIR [PER_NODE]" >&2; exit 2; }
        start "$2" "$3" "$4" "${5:-}" ;;
    stop) [ $# -eq 2 ] || { echo "usage: $0 stop DIR" >&2; exit 2; }; stop "$2" ;;
    logs) [ $# -eq 2 ] || { echo "usage: $0 logs DIR" >&2; exit 2; }; logs "$2" ;;
    *) echo "usage: $0 start DIR PORT SERVERDIR [PER_NODE] | stop DIR | logs DIR" >&2; exit 2 ;;
esac
