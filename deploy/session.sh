# Sourced by the grid's scripts (deploy/grid, deploy/hosts): what they share.

_session_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# server_user DIR: the account the greeting servers run as, and whether that
# is root. A node run by root starts its servers as nobody; only where nobody
# cannot reach the grid's copy of the program in DIR/server (a private
# temporary folder) do they run as root. A node not run by root starts them
# as its own user (an empty name).
server_user() {
    if [ "$(id -u)" -ne 0 ]; then
        echo " 0"
    elif runuser -u nobody -- test -x "$1/server/server" -a -r "$1/server/config.server" 2>/dev/null; then
        echo "nobody 0"
    else
        echo "note: nobody cannot reach $1; the grid's servers run as root" >&2
        echo "root 1"
    fi
}

# Only the deployment may register. The registry's Server endpoints (where
# servers register their endpoints) and Internal endpoints (nodes and
# replicas), and every node's endpoints, speak TLS only, with certificates of
# the grid's own authority, each naming one member (deploy/hosts/certs.sh).
# Beyond the authority's signature: only the greeting servers register
# endpoints, only members reach the internal endpoints, only the registries
# call a node, and a node's or replica's certificate must name it.
grid_registries="CN=Master;CN=Replica1"
grid_members="CN=node1;CN=node2;$grid_registries"

# grid_certs DIR USER ADDRESS...: the grid's authority and its members' pairs
# in DIR/certs; the greeting servers' certificate names the node addresses,
# where clients reach them. Then a copy for the servers, which run as USER
# (server_user) and need their own key: DIR/server/certs.
grid_certs() {
    local dir=$1 user=$2
    shift 2
    "$_session_here/hosts/certs.sh" "$dir/certs" "$@"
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

# node_tls DIR ADDRESS NAME: a node's endpoints on ADDRESS and its TLS settings.
node_tls() {
    cat <<CFG
IceGrid.Node.Endpoints=ssl -h $2
IceSSL.TrustOnly.Server=$grid_registries
CFG
    grid_tls "$1" "$3" "$grid_registries"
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

# stop_on_exit DIR COMMAND...: however the script ends (its end, Ctrl-C, a
# closed terminal, a failure), runs COMMAND to stop what it started, shows
# what the servers wrote (DIR/output) and removes DIR.
stop_on_exit() {
    _session_dir=$1
    shift
    _session_stop=("$@")
    trap _session_cleanup EXIT
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
}

_session_cleanup() {
    # Also when the terminal is gone and nothing can be written: no step may
    # stop the clean-up.
    set +e
    trap '' HUP INT TERM PIPE
    "${_session_stop[@]}"
    {
        echo "The servers wrote:"
        tail -n +1 "$_session_dir"/output/*.out
    } 2>/dev/null
    rm -rf "$_session_dir"
}
