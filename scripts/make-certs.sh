#!/usr/bin/env bash
# Makes a private certificate authority and the certificates of a mutual-TLS
# deployment of the greeting service:
#
#   scripts/make-certs.sh [DIR]     (default: build/certs)
#
#   ca.pem                  the authority both sides trust
#   server.pem, server.key  the server's certificate, for localhost and 127.0.0.1
#                           (set GREETING_SERVER_NAMES="DNS:host.example,IP:192.0.2.7"
#                           for a server reachable under other names)
#   client.pem, client.key  a caller's certificate
#   other-ca.pem, other-client.pem, other-client.key
#                           a second authority and a caller it signed, which the
#                           server must refuse (used by the tests)
#
# Keys are written unencrypted, readable by their owner only; they never
# belong in the repository.
set -euo pipefail
dir=${1:-"$(cd "$(dirname "$0")/.." && pwd)/build/certs"}
names=${GREETING_SERVER_NAMES:-"DNS:localhost,IP:127.0.0.1"}
days=${GREETING_CERT_DAYS:-30}
mkdir -p "$dir"
cd "$dir"
umask 077

authority() { # NAME SUBJECT
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -sha256 -days "$days" \
        -subj "/CN=$2" -keyout "$1.key" -out "$1.pem" 2>/dev/null
}

certificate() { # NAME SUBJECT CA EXTENSIONS
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -sha256 \
        -subj "/CN=$2" -keyout "$1.key" -out "$1.csr" 2>/dev/null
    printf '%s\n' "$4" > "$1.ext"
    openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -CAcreateserial -days "$days" -sha256 \
        -extfile "$1.ext" -out "$1.pem" 2>/dev/null
    rm -f "$1.csr" "$1.ext"
}

authority ca "Greeting service CA"
certificate server "Greeting server" ca \
    "subjectAltName=$names
extendedKeyUsage=serverAuth
basicConstraints=CA:FALSE"
certificate client "Greeting client" ca \
    "extendedKeyUsage=clientAuth
basicConstraints=CA:FALSE"

authority other-ca "Some other CA"
certificate other-client "Greeting client of another CA" other-ca \
    "extendedKeyUsage=clientAuth
basicConstraints=CA:FALSE"

# The serial files are of no further use; certificates are public, keys private.
rm -f ca.srl other-ca.srl
chmod 644 ca.pem other-ca.pem server.pem client.pem other-client.pem
echo "certificates in $dir"
