#!/usr/bin/env bash
# The greeting service's grid on simulated hosts: one Linux network namespace
# per host, all on one bridge that lives in a namespace of its own (the
# "switch"), on a private subnet that exists only on that bridge. Nothing is
# routed out of it, and the machine's own namespace gets no address in it.
# Each deployment has namespaces and a subnet of its own (a /24 of
# 198.18.0.0/15, the first free from 198.18.12.0), so that several run side
# by side.
#
#   hosts.sh up DIR SERVERDIR   makes the hosts and starts the grid, data in DIR;
#                               DIR/config.client.hosts is the client's layer
#   hosts.sh down DIR           stops everything and removes the hosts
#   hosts.sh exec DIR HOST CMD...   runs a command on a host
#   hosts.sh kill DIR HOST      the host dies: every process on it killed at once
#   hosts.sh boot DIR HOST      the host comes back: its registry or node starts again
#   hosts.sh cut DIR HOST       the host's link is cut: its packets are dropped
#   hosts.sh mend DIR HOST      the link is back
#   hosts.sh power-off DIR HOST the host loses its power: its link is cut and
#                               every process on it stops where it is
#   hosts.sh power-on DIR HOST  it boots again: what was stopped is gone, the
#                               link is back, its registry or node starts
#   hosts.sh link DIR HOST [rate=MBIT] [delay=MS] [loss=PERCENT]
#                               the host's link gets slow: at most MBIT Mbit/s
#                               each way, MS ms more each way, PERCENT % of
#                               the packets lost each way
#   hosts.sh admin DIR COMMAND  one command of the grid's administration tool
#   hosts.sh address DIR HOST   the host's address
#   hosts.sh logs DIR           what the registries, nodes and servers reported
#
# HOST is one of: reg1 (the master registry), reg2 (its replica), node1,
# node2 (a greeting replica each) and client. SERVERDIR holds the built server
# program and its config.server; the grid runs a copy from DIR/server.
# Needs root (namespaces), iproute2 and nftables.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../scripts/usage.sh
. "$here/../scripts/usage.sh"
# shellcheck source=../scripts/exit-trap.sh
. "$here/../scripts/exit-trap.sh"
# shellcheck source=../scripts/grid-lib.sh
. "$here/../scripts/grid-lib.sh"
# shellcheck source=../scripts/endpoints.sh
. "$here/../scripts/endpoints.sh"
root=$(cd "$here/.." && pwd)
instance=GreetingGrid
hosts="reg1 reg2 node1 node2 client"
nodes="node1 node2"

# address DIR HOST: the host's address on the bridge of the deployment in DIR.
address() {
    local subnet
    subnet=$(cat "$1/subnet")
    case "$2" in
        reg1) echo "$subnet.1" ;;
        reg2) echo "$subnet.2" ;;
        node1) echo "$subnet.11" ;;
        node2) echo "$subnet.12" ;;
        client) echo "$subnet.100" ;;
        *) echo "no host $2" >&2; return 1 ;;
    esac
}

# The registries' client port: the one the client's grid configuration names.
grid_locator=$(setting_of "$root/grid/config.client.grid" Ice.Default.Locator)
port=$(endpoint_option "${grid_locator#*:}" -p)

# locator_of DIR: both registries of the deployment in DIR.
locator_of() {
    echo "$instance/Locator:tcp -h $(address "$1" reg1) -p $port:tcp -h $(address "$1" reg2) -p $port"
}

# ns DIR HOST: the namespace of a host of the deployment in DIR.
ns() {
    echo "$(cat "$1/name")-$2"
}

# The deployments' subnets are the /24s of 198.18.0.0/15, numbered 0 to 511:
# number K is 198.(18 + K / 256).(K % 256).0/24. A deployment's namespaces
# are named greet-K-RANDOM-HOST, so that the namespaces say which subnets are
# taken (also those of a deployment that was never taken down), and no two
# deployments' names are alike, even on one subnet in turn. The claim is made
# under a lock, held only while the switch's namespace is made.
subnetLock=/run/lock/greeting-hosts-subnets.lock

# claim DIR: the deployment in DIR takes the first free subnet from
# 198.18.12.0/24 on, and makes its switch's namespace.
claim() {
    local dir=$1 taken k n
    (
        flock -w 30 9 || { echo "no lock on the subnets ($subnetLock)" >&2; exit 1; }
        taken=" $(ip netns list | sed -n 's/^greet-\([0-9]\+\)-.*/\1/p' | sort -u | tr '\n' ' ')"
        for n in $(seq 0 511); do
            k=$(( (12 + n) % 512 ))
            [[ "$taken" == *" $k "* ]] && continue
            echo "greet-$k-$(head -c 3 /dev/urandom | od -An -tx1 | tr -d ' \n')" > "$dir/name"
            echo "198.$((18 + k / 256)).$((k % 256))" > "$dir/subnet"
            ip netns add "$(ns "$dir" switch)"
            exit 0
        done
        echo "every subnet of 198.18.0.0/15 is taken (ip netns list)" >&2
        exit 1
    ) 9>>"$subnetLock"
}

on() { # DIR HOST CMD...: runs a command in a host's namespace
    local dir=$1 host=$2
    shift 2
    ip netns exec "$(ns "$dir" "$host")" "$@"
}

up() {
    local dir=$1 serverdir=$2 host
    mkdir -p "$dir"
    claim "$dir"

    local switch
    switch=$(ns "$dir" switch)
    ip -n "$switch" link add br0 type bridge
    ip -n "$switch" link set br0 up
    for host in $hosts; do
        # The host's end of the cable is made in the switch and moved straight
        # into the host: no interface of the deployment appears in the
        # machine's own namespace.
        ip netns add "$(ns "$dir" "$host")"
        ip -n "$switch" link add "p-$host" type veth peer name eth0 netns "$(ns "$dir" "$host")"
        ip -n "$switch" link set "p-$host" master br0 up
        on "$dir" "$host" ip link set lo up
        on "$dir" "$host" ip addr add "$(address "$dir" "$host")/24" dev eth0
        on "$dir" "$host" ip link set eth0 up
    done

    install_server "$dir" "$serverdir"
    local user locator
    user=$(server_account "$dir")
    server_output "$dir" "$user"
    grid_certs "$dir" "$user" "$(address "$dir" node1)" "$(address "$dir" node2)"
    locator=$(locator_of "$dir")
    # The client host's client: the shipped layer, with the deployment's
    # certificates, of which it presents client.pem to the replicas, and its
    # registries (the shipped file names those of the first subnet).
    {
        cat "$here/config.client.hosts"
        echo "IceSSL.DefaultDir=$dir/certs"
        echo "Ice.Default.Locator=$locator"
    } > "$dir/config.client.hosts"

    admin_password "$dir" "$locator"

    registry_config "$dir" reg1 Master > "$dir/reg1.cfg"
    registry_config "$dir" reg2 Replica1 > "$dir/reg2.cfg"
    for host in $nodes; do
        node_config "$dir" "$host" "$(address "$dir" "$host")" "$user" "$locator" > "$dir/$host.cfg"
    done
    boot "$dir" reg1
    boot "$dir" reg2
    for host in $nodes; do
        boot "$dir" "$host"
    done

    # Deploy once both nodes have registered with both registries.
    deploy_when_ready "$dir" 150 ready deploy "$user"
}

# deploy DIR USER: the application, its servers run as USER, with each
# replica on its node's address.
deploy() {
    admin "$1" "application add '$here/application.xml' serverdir='$1/server' certdir='$1/server/certs' user='$2' node1=$(address "$1" node1) node2=$(address "$1" node2)"
}

# The registries' and nodes' own settings. Compared with the loopback grid
# only the addresses differ: the endpoints that serve the deployment itself
# speak TLS only, with the deployment's certificates required (scripts/grid-lib.sh).
registry_config() { # DIR HOST REPLICANAME
    local dir=$1 host=$2 name=$3 a
    a=$(address "$dir" "$host")
    mkdir -p "$dir/$host"
    cat <<CFG
IceGrid.InstanceName=$instance
IceGrid.Registry.ReplicaName=$name
IceGrid.Registry.Client.Endpoints=tcp -h $a -p $port
IceGrid.Registry.LMDB.Path=$dir/$host
IceGrid.Registry.AdminCryptPasswords=$dir/admin-passwords
# Nodes and the replica keep their sessions with a registry alive every
# second or so: a master that comes back has them again within seconds (with
# the default 30 s, a replica could stay unknown to it for longer than a
# test's patience).
IceGrid.Registry.NodeSessionTimeout=2
IceGrid.Registry.ReplicaSessionTimeout=2
IceGrid.Registry.Discovery.Enabled=0
CFG
    [ "$name" = Master ] || echo "Ice.Default.Locator=$instance/Locator:tcp -h $(address "$dir" reg1) -p $port"
    registry_tls "$dir" "$a" "$name"
    # A lookup asks every node for its replica's endpoints; a live node
    # answers in milliseconds, and a cut-off one is not waited for (without
    # this the lookup waited until the link was back).
    echo "Ice.Default.InvocationTimeout=500"
}

# boot DIR HOST: starts the host's program (its registry or node) in the background.
boot() {
    local dir=$1 host=$2 program
    case "$host" in
        reg*) program=icegridregistry ;;
        node*) program=icegridnode ;;
        *) return 0 ;;
    esac
    ip netns exec "$(ns "$dir" "$host")" "$program" --Ice.Config="$dir/$host.cfg" >>"$dir/$host.log" 2>&1 </dev/null &
    case "$host" in
        reg*) wait_for_port "$dir" "$host" "$port" ;;
    esac
}

wait_for_port() { # DIR HOST PORT
    for _ in $(seq 100); do
        on "$1" "$2" bash -c "exec 3<>/dev/tcp/$(address "$1" "$2")/$3" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "nothing listens on $2:$3" >&2
    return 1
}

# ready DIR: both registries are up, and both nodes registered with each.
ready() {
    local dir=$1 replica list
    for replica in "" "--replica Replica1"; do
        # shellcheck disable=SC2086
        list=$(on "$dir" reg1 icegridadmin --Ice.Config="$dir/admin.cfg" $replica -e "node list" 2>/dev/null) || return 1
        grep -qx node1 <<<"$list" && grep -qx node2 <<<"$list" || return 1
    done
    list=$(admin "$dir" "registry list" 2>/dev/null) || return 1
    grep -qx Replica1 <<<"$list"
}

admin() { # DIR COMMAND: run on the master's host, as its operator would
    on "$1" reg1 icegridadmin --Ice.Config="$1/admin.cfg" -e "$2"
}

# kill DIR HOST: every process on the host ends at once, without a word.
kill_host() {
    local pids
    pids=$(ip netns pids "$(ns "$1" "$2")")
    [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
}

cut() { # DIR HOST: everything but the host's own loopback is dropped, both ways
    on "$1" "$2" nft -f - <<'NFT'
table inet cut {
    chain in { type filter hook input priority 0; policy accept; iif != "lo" drop; }
    chain out { type filter hook output priority 0; policy accept; oif != "lo" drop; }
}
NFT
}

mend() {
    on "$1" "$2" nft delete table inet cut
}

# power_off DIR HOST: a host without power closes nothing and answers nothing:
# its link is cut and every process on it is stopped (SIGSTOP), so that not
# even its kernel resets a connection.
power_off() {
    local pids
    cut "$1" "$2"
    pids=$(ip netns pids "$(ns "$1" "$2")")
    [ -z "$pids" ] || kill -STOP $pids 2>/dev/null || true
}

# power_on DIR HOST: the host boots again, with none of its old processes.
power_on() {
    kill_host "$1" "$2"
    local _
    for _ in $(seq 50); do
        [ -z "$(ip netns pids "$(ns "$1" "$2")")" ] && break
        sleep 0.1
    done
    mend "$1" "$2"
    boot "$1" "$2"
}

# slow_link DIR HOST [rate=MBIT] [delay=MS] [loss=PERCENT]: the host's link as a
# slow or poor one, in both directions. Rate: a token bucket on each end of
# the host's cable. Loss: nftables inside the host, apart from the cut's
# table, so that a cut still works on a poor link. Delay: this kernel has no
# netem, so the cable's switch end goes to a bridge of its own with a tap,
# whose frames a hub (vde_switch) hands to wirefilter, which holds each for
# MS ms and passes it to a second tap on the hosts' bridge.
slow_link() {
    local dir=$1 host=$2 setting rate='' delay='' loss=''
    shift 2
    for setting in "$@"; do
        case "$setting" in
            rate=*) rate=${setting#rate=} ;;
            delay=*) delay=${setting#delay=} ;;
            loss=*) loss=${setting#loss=} ;;
            *) echo "no link setting $setting" >&2; return 2 ;;
        esac
    done
    local switch
    switch=$(ns "$dir" switch)
    if [ -n "$rate" ]; then
        # A burst of 10 ms at the rate, and at most 50 ms queued.
        local burst=$((rate * 1250))
        on "$dir" "$host" tc qdisc replace dev eth0 root tbf rate "${rate}mbit" burst "$burst" latency 50ms
        ip netns exec "$switch" tc qdisc replace dev "p-$host" root tbf rate "${rate}mbit" burst "$burst" latency 50ms
    fi
    if [ -n "$loss" ]; then
        # numgen counts in thousandths, so that 0.5 % can be said.
        local permille
        permille=$(awk -v p="$loss" 'BEGIN { printf "%d", p * 10 + 0.5 }')
        on "$dir" "$host" nft -f - <<NFT
table inet loss {
    chain in { type filter hook input priority 0; policy accept; iif != "lo" numgen random mod 1000 < $permille drop; }
    chain out { type filter hook output priority 0; policy accept; oif != "lo" numgen random mod 1000 < $permille drop; }
}
NFT
    fi
    if [ -n "$delay" ]; then
        local a="dA-$host" b="dB-$host" bridge="bd-$host" sock="$dir/vde-$host"
        ip -n "$switch" tuntap add dev "$a" mode tap
        ip -n "$switch" tuntap add dev "$b" mode tap
        ip -n "$switch" link add "$bridge" type bridge
        ip -n "$switch" link set "p-$host" nomaster
        ip -n "$switch" link set "p-$host" master "$bridge"
        ip -n "$switch" link set "$a" master "$bridge"
        ip -n "$switch" link set "$b" master br0
        local i
        for i in "$bridge" "$a" "$b"; do
            ip -n "$switch" link set "$i" up
        done
        ip netns exec "$switch" vde_switch --daemon --hub --tap "$a" --sock "$sock" </dev/null >"$dir/vde-$host.log" 2>&1
        # wirefilter's console stays open (and idle), or it would end.
        ip netns exec "$switch" setsid -f sh -c "sleep infinity | exec wirefilter -v '$sock:tap://$b' -d '$delay'" \
            </dev/null >"$dir/wirefilter-$host.log" 2>&1
    fi
}

down() {
    local dir=$1 host pids
    [ -f "$dir/name" ] || return 0
    # Nodes first: each stops its servers through their Process facet (every
    # waiting greeting is cancelled). Then the registries, then anything left.
    stop_hosts "$dir" $nodes
    stop_hosts "$dir" reg2 reg1
    for host in $hosts switch; do
        kill_host "$dir" "$host" 2>/dev/null || true
    done
    for host in $hosts switch; do
        # A killed process is gone from the namespace only once it is reaped.
        for _ in $(seq 50); do
            pids=$(ip netns pids "$(ns "$dir" "$host")" 2>/dev/null || true)
            [ -z "$pids" ] && break
            sleep 0.1
        done
        ip netns del "$(ns "$dir" "$host")" 2>/dev/null || true
    done
    rm -f "$dir/name" "$dir/subnet"
}

# stop_hosts DIR HOST...: SIGTERM to every process on the hosts; after 10 s,
# SIGKILL to what is left.
stop_hosts() {
    local dir=$1 host pids
    shift
    for host in "$@"; do
        pids=$(ip netns pids "$(ns "$dir" "$host")" 2>/dev/null || true)
        [ -z "$pids" ] || kill -TERM $pids 2>/dev/null || true
    done
    for _ in $(seq 100); do
        pids=
        for host in "$@"; do
            pids+=$(ip netns pids "$(ns "$dir" "$host")" 2>/dev/null || true)
        done
        [ -z "$pids" ] && return 0
        sleep 0.1
    done
    for host in "$@"; do
        kill_host "$dir" "$host"
    done
}

# logs DIR: what in each registry's, node's and server's log reports a problem.
logs() {
    show_problems "$1"/reg1.log "$1"/reg2.log "$1"/node1.log "$1"/node2.log "$1"/output/*.err
}

# undo_failed_up DIR STATUS: a start that failed half-way (STATUS, its exit
# status, not 0) removes what it made.
undo_failed_up() {
    [ "$2" -eq 0 ] || down "$1"
}

# usage: the command's arguments are not those it takes.
usage() {
    refuse "$1 does not take these arguments"
}

case "${1:-}" in
    --help) show_help ;;
    up)
        [ $# -eq 3 ] || usage up
        on_exit undo_failed_up "$2"
        up "$2" "$3"
        ;;
    down) [ $# -eq 2 ] || usage down; down "$2" ;;
    exec) [ $# -ge 4 ] || usage exec; d=$2 h=$3; shift 3; exec ip netns exec "$(ns "$d" "$h")" "$@" ;;
    kill) [ $# -eq 3 ] || usage kill; kill_host "$2" "$3" ;;
    boot) [ $# -eq 3 ] || usage boot; boot "$2" "$3" ;;
    cut) [ $# -eq 3 ] || usage cut; cut "$2" "$3" ;;
    mend) [ $# -eq 3 ] || usage mend; mend "$2" "$3" ;;
    link) [ $# -ge 3 ] || usage link; shift; slow_link "$@" ;;
    power-off) [ $# -eq 3 ] || usage power-off; power_off "$2" "$3" ;;
    power-on) [ $# -eq 3 ] || usage power-on; power_on "$2" "$3" ;;
    admin) [ $# -eq 3 ] || usage admin; admin "$2" "$3" ;;
    address) [ $# -eq 3 ] || usage address; address "$2" "$3" ;;
    logs) [ $# -eq 2 ] || usage logs; logs "$2" ;;
    "") refuse "no command" ;;
    *) refuse "unknown command '$1'" ;;
esac
