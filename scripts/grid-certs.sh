#!/usr/bin/env bash
# The certificates of the grid on several hosts, in a fresh folder:
#
#   scripts/grid-certs.sh DIR [ADDRESS...]
#
# The project's certificate script makes the authority (ca.pem, ca.key) and
# its own pairs; this one adds, signed by that authority, one pair for each
# member of the deployment, named after it:
#
#   Master.pem, Replica1.pem   the registries (the common name is the replica's name)
#   node1.pem, node2.pem       the nodes (the common name is the node's name)
#   replica.pem                the greeting servers, which register their endpoints
#                              and serve greetings on each ADDRESS (their hosts'
#                              addresses, which a client checks it against)
#
# The registries require a node's and a replica's common name to match its
# name, so a certificate stands for one member and no other. Each pair acts
# as both sides of a TLS connection: the registry calls the nodes, and the
# nodes call the registry.
set -euo pipefail
# shellcheck source=usage.sh
. "$(dirname "$0")/usage.sh"
[ "${1:-}" != --help ] || show_help
[ $# -ge 1 ] || refuse "no DIR"
for a in "$@"; do
    [[ $a != -* ]] || refuse "unknown option '$a'"
done
dir=$1
shift
replicaNames=
for a in "$@"; do
    replicaNames+="${replicaNames:+,}IP:$a"
done
root=$(cd "$(dirname "$0")/.." && pwd)
[ ! -e "$dir" ] || { echo "$dir exists; the certificates go to a fresh folder" >&2; exit 1; }
"$root/scripts/make-certs.sh" "$dir" >/dev/null
cd "$dir"
umask 077
for name in Master Replica1 node1 node2 replica; do
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -sha256 \
        -subj "/CN=$name" -keyout "$name.key" -out "$name.csr" 2>/dev/null
    printf 'extendedKeyUsage=serverAuth,clientAuth\nbasicConstraints=CA:FALSE\n' > "$name.ext"
    if [ "$name" = replica ] && [ -n "$replicaNames" ]; then
        echo "subjectAltName=$replicaNames" >> "$name.ext"
    fi
    openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -sha256 \
        -extfile "$name.ext" -out "$name.pem" 2>/dev/null
    rm -f "$name.csr" "$name.ext"
    chmod 644 "$name.pem"
done
rm -f ca.srl
