# shellcheck shell=bash
# Sourced by the two grids' scripts (grid/grid.sh, hosts/hosts.sh): the steps
# they share, from the account their servers run as to the deployment.

_grid_lib_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Only the deployment may register. The registry's Server endpoints (where
# servers register their endpoints) and Internal endpoints (nodes and
# replicas), and every node's endpoints, speak TLS only, with certificates of
# the grid's own authority, each naming one member (scripts/grid-certs.sh).
# Beyond the authority's signature: only the greeting servers register
# endpoints, only members reach the internal endpoints, only the registries
# call a node, and a node's or replica's certificate must name it.
grid_registries="CN=Master;CN=Replica1"
grid_members="CN=node1;CN=node2;$grid_registries"

# grid_certs DIR USER ADDRESS...: the grid's authority and its members' pairs
# in DIR/certs; the greeting servers' certificate names the node addresses,
# where clients reach them. Then a copy for the servers, which run as USER
# (server_account; empty: the user running the grid) and need their own key:
# DIR/server/certs.
grid_certs() {
    local dir=$1 user=$2
    shift 2
    "$_grid_lib_here/grid-certs.sh" "$dir/certs" "$@"
    mkdir -m 755 "$dir/server/certs"
    install -m 644 "$dir/certs/ca.pem" "$dir/certs/replica.pem" "$dir/server/certs/"
    install -m 600 "$dir/certs/replica.key" "$dir/server/certs/"
    [ -z "$user" ] || chown "$user" "$dir/server/certs/replica.key"
}

# grid_tls DIR NAME TRUSTED: the TLS settings of a member named NAME, whose
# outgoing connections go to TRUSTED only.
grid_tls() {
    cat <<CFG
Ice.Plugin.IceSSL=IceSSL:createIceSSL
IceSSL.DefaultDir=$1/certs
IceSSL.CAs=ca.pem
IceSSL.CertFile=$2.pem
IceSSL.KeyFile=$2.key
IceSSL.VerifyPeer=2
IceSSL.TrustOnly.Client=$3
CFG
}

# registry_tls DIR ADDRESS NAME: a registry's endpoints for the deployment
# on ADDRESS, and its TLS settings (NAME: its replica name).
registry_tls() {
    cat <<CFG
IceGrid.Registry.Server.Endpoints=ssl -h $2
IceGrid.Registry.Internal.Endpoints=ssl -h $2
IceGrid.Registry.DynamicRegistration=0
IceGrid.Registry.RequireNodeCertCN=1
IceGrid.Registry.RequireReplicaCertCN=1
IceSSL.TrustOnly.Server.IceGrid.Registry.Server=CN=replica
IceSSL.TrustOnly.Server.IceGrid.Registry.Internal=$grid_members
CFG
    grid_tls "$1" "$3" "$grid_members"
}

# node_config DIR NAME ADDRESS USER LOCATOR: the configuration of the node
# NAME of the grid in DIR, its endpoints on ADDRESS: its data in DIR/NAME,
# its servers' output in DIR/output, its servers run as USER
# (server_account; never root), the registries found through LOCATOR, and
# its TLS settings.
node_config() {
    local dir=$1 name=$2
    mkdir -p "$dir/$name"
    cat <<CFG
Ice.Default.Locator=$5
IceGrid.Node.Name=$name
IceGrid.Node.Data=$dir/$name
IceGrid.Node.Output=$dir/output
IceGrid.Node.AllowRunningServersAsRoot=0
IceGrid.Node.Endpoints=ssl -h $3
IceSSL.TrustOnly.Server=$grid_registries
CFG
    grid_tls "$dir" "$name" "$grid_registries"
}

# admin_password DIR LOCATOR: administration by password only, a fresh random
# one for the grid in DIR: the registry's crypt file DIR/admin-passwords and
# the administration tool's DIR/admin.cfg, both readable by their owner only.
admin_password() {
    local dir=$1 locator=$2 password
    password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
    (
        umask 077
        echo "admin $(openssl passwd -6 "$password")" > "$dir/admin-passwords"
        printf 'IceGridAdmin.Username=admin\nIceGridAdmin.Password=%s\nIce.Default.Locator=%s\n' \
            "$password" "$locator" > "$dir/admin.cfg"
    )
}

# install_server DIR SERVERDIR: the grid's own copy of the built server and
# its config.server in DIR/server. The servers may run as another user
# (server_account): they must reach their program and configuration.
install_server() {
    local dir=$1 serverdir=$2
    mkdir -p "$dir/server"
    chmod 755 "$dir" "$dir/server"
    install -m 755 "$serverdir/server" "$dir/server/server"
    install -m 644 "$serverdir/config.server" "$dir/server/config.server"
}

# server_output DIR USER: DIR/output, where the nodes write each server's
# output (DIR/output/<server>.out and .err), for servers that run as USER
# (server_account; empty: the user running the grid). It belongs to that
# account and only that account may write there: another local user can
# plant no link under a server's name (which would make the server append its
# lines to a file of its account's) and no read-only file (which would keep
# the server from starting). Others may read the servers' lines.
server_output() {
    local dir=$1 user=$2
    mkdir -p "$dir/output"
    [ -z "$user" ] || chown "$user" "$dir/output"
    chmod 755 "$dir/output"
}

# The account the grid's servers run as when root runs the grid: one of
# their own, which nothing else runs as. nobody is shared by other services
# (any of which could then read the servers' key and register in their
# place), and root would give the servers every right on the host.
grid_account=greeting-grid

# server_account DIR: prints the account the grid's servers run as, for the
# grid in DIR. A node run by an ordinary user starts them as that user
# (printed empty). Run by root, the grid makes its own account
# ($grid_account, a system account without a home or a shell) or takes it
# where it exists; it fails where that account is root's or nobody's, or
# cannot reach the program and its configuration in DIR (a private folder on
# the way), and says so.
server_account() {
    [ "$(id -u)" -eq 0 ] || return 0
    # Grids started side by side may make it at once: the one that loses
    # (the account exists, or the password file is locked) takes the other's.
    local tries=0
    until id -u "$grid_account" >/dev/null 2>&1; do
        useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
            "$grid_account" 2>/dev/null && break
        tries=$((tries + 1))
        if [ "$tries" -ge 50 ]; then
            echo "cannot make the account $grid_account for the grid's servers" >&2
            return 1
        fi
        sleep 0.1
    done
    local uid
    uid=$(id -u "$grid_account")
    if [ "$uid" -eq 0 ] || [ "$uid" -eq "$(id -u nobody 2>/dev/null || echo 0)" ]; then
        echo "the account $grid_account is root's or nobody's (uid $uid); the grid's servers need one of their own" >&2
        return 1
    fi
    if ! runuser -u "$grid_account" -- test -x "$1/server/server" -a -r "$1/server/config.server" 2>/dev/null; then
        echo "$grid_account, the grid's servers' account, cannot reach $1: put the grid in a folder it reaches" >&2
        return 1
    fi
    echo "$grid_account"
}

# deploy_when_ready DIR TRIES READY DEPLOY [ARG...]: once the command READY
# DIR succeeds (tried every 0.1 s, TRIES times), deploys with the command
# DEPLOY DIR ARG..., then starts each server of the deployment once, so that a
# server that cannot start is reported now rather than at the first greeting.
# The grid's script defines admin DIR COMMAND and logs DIR; a grid that does
# not come up is reported with its logs.
deploy_when_ready() {
    local dir=$1 tries=$2 ready=$3 deploy=$4 server
    shift 4
    for _ in $(seq "$tries"); do
        if "$ready" "$dir"; then
            "$deploy" "$dir" "$@" || break
            for server in $(admin "$dir" "server list"); do
                admin "$dir" "server start $server" || break 2
            done
            return 0
        fi
        sleep 0.1
    done
    echo "the grid did not come up:" >&2
    logs "$dir" >&2
    return 1
}

# show_problems LOG...: the lines of each log that report a problem (its
# last lines where none does).
show_problems() {
    local log lines
    for log in "$@"; do
        [ -s "$log" ] || continue
        lines=$(grep -i -E 'error|warning|cannot|denied|fail|exception' "$log" | tail -n 20 || true)
        [ -n "$lines" ] || lines=$(tail -n 5 "$log")
        printf '%s:\n%s\n' "$log" "$lines"
    done
}
