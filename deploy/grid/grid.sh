#!/usr/bin/env bash
# Starts and stops a grid on loopback: a registry and two nodes, with the
# greeting application deployed on them.
#
#   deploy/grid/grid.sh start DIR PORT SERVERDIR   registry on 127.0.0.1:PORT, data in DIR
#   deploy/grid/grid.sh stop DIR                   stops all it started in DIR
#
# SERVERDIR holds the built server program and its config.server. The nodes
# write each server's output to DIR/output/<server>.out and .err.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
instance=GreetingGrid

start() {
    local dir=$1 port=$2 serverdir=$3
    mkdir -p "$dir/registry" "$dir/output"
    # A node run by root starts its servers as nobody: they must reach their
    # configuration in DIR and write their output.
    chmod 755 "$dir"
    chmod 1777 "$dir/output"
    local locator="$instance/Locator:tcp -h 127.0.0.1 -p $port"

    # Administration is by password only: a fresh random one for this grid,
    # kept in files only its owner can read.
    local password
    password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
    (
        umask 077
        echo "admin $(openssl passwd -6 "$password")" > "$dir/admin-passwords"
        printf 'IceGridAdmin.Username=admin\nIceGridAdmin.Password=%s\nIce.Default.Locator=%s\n' \
            "$password" "$locator" > "$dir/admin.cfg"
    )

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

    # Run by root, a node starts its servers as nobody; where nobody cannot
    # reach the server program, the servers run as root instead.
    local asRoot=0
    if [ "$(id -u)" -eq 0 ] &&
       ! runuser -u nobody -- test -x "$serverdir/server" -a -r "$serverdir/config.server" 2>/dev/null; then
        echo "note: nobody cannot reach $serverdir; the grid's servers run as root" >&2
        asRoot=1
    fi

    local node
    for node in node1 node2; do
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

    # Deploy once both nodes have registered.
    for i in $(seq 100); do
        local nodes
        nodes=$(icegridadmin --Ice.Config="$dir/admin.cfg" -e "node list" 2>/dev/null || true)
        if grep -qx node1 <<<"$nodes" && grep -qx node2 <<<"$nodes"; then
            icegridadmin --Ice.Config="$dir/admin.cfg" \
                -e "application add '$here/application.xml' serverdir='$serverdir'"
            return 0
        fi
        sleep 0.1
    done
    echo "the grid did not come up; see $dir/*.log" >&2
    return 1
}

stop() {
    local dir=$1
    # Nodes first, together: each stops its servers (every waiting greeting is
    # cancelled) before it ends. Then the registry.
    stop_processes "$dir" node1 node2
    stop_processes "$dir" registry
}

# stop_processes DIR NAME...: ends the processes whose pids DIR/NAME.pid hold,
# with SIGTERM and, after 10 s, SIGKILL.
stop_processes() {
    local dir=$1 name pid pids=()
    shift
    for name in "$@"; do
        [ -f "$dir/$name.pid" ] || continue
        pid=$(cat "$dir/$name.pid")
        kill -TERM "$pid" 2>/dev/null && pids+=("$pid")
        rm -f "$dir/$name.pid"
    done
    for _ in $(seq 100); do
        local alive=0
        for pid in "${pids[@]}"; do
            kill -0 "$pid" 2>/dev/null && alive=1
        done
        [ $alive -eq 0 ] && return 0
        sleep 0.1
    done
    for pid in "${pids[@]}"; do
        kill -KILL "$pid" 2>/dev/null || true
    done
}

case "${1:-}" in
    start) [ $# -eq 4 ] || { echo "usage: $0 start DIR PORT SERVERDIR" >&2; exit 2; }; start "$2" "$3" "$4" ;;
    stop) [ $# -eq 2 ] || { echo "usage: $0 stop DIR" >&2; exit 2; }; stop "$2" ;;
    *) echo "usage: $0 start DIR PORT SERVERDIR | stop DIR" >&2; exit 2 ;;
esac
