#!/usr/bin/env bash
# Makes a private certificate authority and the certificates of a mutual-TLS
# deployment of the greeting service:
#
#   scripts/make-certs.sh [--replace] [DIR]     (default: build/certs)
#
#   ca.pem                  the authority both sides trust
#   server.pem, server.key  the server's certificate, for localhost and 127.0.0.1
#   client.pem, client.key  a caller's certificate
#   other-ca.pem, other-client.pem, other-client.key
#                           a second authority and a caller it signed, which the
#                           server must refuse (used by the tests)
#
# For real hosts, name the server in GREETING_SERVER_NAMES (for example
# "DNS:greeter.example,IP:192.0.2.7"): the server's certificate is made for
# those names, and the second authority and its caller are not made.
#
# Every certificate, the authority's too, is valid for 30 days from now;
# GREETING_CERT_DAYS=N chooses N days instead. When they expire, run the
# script again with --replace and hand out the new files.
#
# A DIR that already holds an authority (ca.pem or ca.key) is left alone:
# replacing the authority makes every certificate it signed, wherever it was
# handed out, stop verifying. --replace replaces it all the same.
#
# Keys are written unencrypted, readable by their owner only; they never
# belong in the repository.
set -euo pipefail
# shellcheck source=usage.sh
. "$(dirname "$0")/usage.sh"
replace=false
dir=
while [ $# -gt 0 ]; do
    case "$1" in
        --help) show_help ;;
        --replace) replace=true ;;
        -*) refuse "unknown option '$1'" ;;
        *) [ -z "$dir" ] || refuse "one DIR only, not '$dir' and '$1'"; dir=$1 ;;
    esac
    shift
done
[ -n "$dir" ] || dir="$(cd "$(dirname "$0")/.." && pwd)/build/certs"
names=${GREETING_SERVER_NAMES:-"DNS:localhost,IP:127.0.0.1"}
days=${GREETING_CERT_DAYS:-30}
case $days in
    "" | *[!0-9]* | 0*) echo "GREETING_CERT_DAYS must be a number of days, not '$days'" >&2; exit 2 ;;
esac
if ! $replace && { [ -e "$dir/ca.pem" ] || [ -e "$dir/ca.key" ]; }; then
    echo "$dir already holds an authority (ca.pem, ca.key); the certificates it signed would stop" >&2
    echo "verifying. To replace it and all its certificates: $0 --replace $dir" >&2
    exit 1
fi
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
made="ca.pem server.pem client.pem"

# Only the tests need a caller of another authority.
if [ -z "${GREETING_SERVER_NAMES:-}" ]; then
    authority other-ca "Some other CA"
    certificate other-client "Greeting client of another CA" other-ca \
        "extendedKeyUsage=clientAuth
basicConstraints=CA:FALSE"
    made="$made other-ca.pem other-client.pem"
fi

# The serial files are of no further use; certificates are public, keys private.
rm -f ca.srl other-ca.srl
chmod 644 $made
echo "certificates in $dir, valid for $days days (until $(openssl x509 -in ca.pem -noout -enddate | cut -d= -f2))"
