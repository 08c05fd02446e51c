#!/usr/bin/env bash
# scripts/make-certs.sh: what it makes in its two modes, for how long the
# certificates are valid, and that it leaves an existing authority alone
# unless told to replace it.
#
#   tests/make_certs_test.sh SOURCE_DIR
set -euo pipefail
make_certs=$1/scripts/make-certs.sh
# shellcheck source=checks.sh
. "$1/tests/checks.sh"

# valid_for DIR DAYS FILE...: each certificate expires between DAYS-1 and
# DAYS+1 days from now, and verifies against DIR's authority.
valid_for() {
    local dir=$1 days=$2 file
    shift 2
    for file in "$@"; do
        openssl x509 -in "$dir/$file" -noout -checkend $(((days - 1) * 86400)) >/dev/null &&
            ! openssl x509 -in "$dir/$file" -noout -checkend $(((days + 1) * 86400)) >/dev/null ||
            fail "$file is not valid for $days days: $(openssl x509 -in "$dir/$file" -noout -enddate)"
    done
    for file in "$@"; do
        [ "$file" = ca.pem ] || openssl verify -CAfile "$dir/ca.pem" "$dir/$file" >/dev/null ||
            fail "$file does not verify against ca.pem"
    done
}

# present DIR FILE...: these files are there; keys readable by their owner only.
present() {
    local dir=$1 file
    shift
    for file in "$@"; do
        [ -f "$dir/$file" ] || { fail "$dir/$file is missing"; continue; }
        case $file in
            *.key) [ "$(stat -c %a "$dir/$file")" = 600 ] || fail "$file has mode $(stat -c %a "$dir/$file")" ;;
        esac
    done
}

test_files="other-ca.pem other-client.pem other-client.key"

# Test mode: the default names, 30 days, and the other authority's caller.
dir=$tmp/test-mode
"$make_certs" "$dir" >/dev/null || fail "the first run failed"
present "$dir" ca.pem server.pem server.key client.pem client.key $test_files
valid_for "$dir" 30 ca.pem server.pem client.pem

# A second run leaves the authority and everything else as they were.
(cd "$dir" && sha256sum -- *) >"$tmp/before"
cp "$dir/ca.pem" "$tmp/ca.pem"
if "$make_certs" "$dir" >/dev/null 2>"$tmp/err"; then
    fail "a second run replaced the authority"
fi
grep -q -- --replace "$tmp/err" || fail "the refusal does not say how to replace: $(cat "$tmp/err")"
(cd "$dir" && sha256sum -- *) | cmp -s - "$tmp/before" || fail "a refused run changed files"

# --replace makes a new authority and new certificates that verify with it.
"$make_certs" --replace "$dir" >/dev/null || fail "--replace failed"
! cmp -s "$dir/ca.pem" "$tmp/ca.pem" || fail "--replace kept the old authority"
valid_for "$dir" 30 ca.pem server.pem client.pem

# Either half of an existing authority is enough to refuse.
for half in ca.pem ca.key; do
    dir=$tmp/only-$half
    mkdir "$dir"
    echo "kept" >"$dir/$half"
    if "$make_certs" "$dir" >/dev/null 2>&1; then
        fail "a folder holding $half alone was overwritten"
    fi
    [ "$(cat "$dir/$half")" = kept ] || fail "$half was replaced"
done

# Real-host mode: the server's own names, a chosen validity, and no
# test-only certificates.
dir=$tmp/real-host
GREETING_SERVER_NAMES="DNS:greeter.example,IP:192.0.2.7" GREETING_CERT_DAYS=400 "$make_certs" "$dir" >"$tmp/out" ||
    fail "the real-host run failed"
present "$dir" ca.pem server.pem server.key client.pem client.key
for file in $test_files; do
    [ ! -e "$dir/$file" ] || fail "real-host mode wrote the test-only $file"
done
valid_for "$dir" 400 ca.pem server.pem client.pem
names=$(openssl x509 -in "$dir/server.pem" -noout -ext subjectAltName | tail -n 1 | tr -d ' ')
[ "$names" = "DNS:greeter.example,IPAddress:192.0.2.7" ] || fail "the server's names are '$names'"
grep -q "valid for 400 days" "$tmp/out" || fail "the run does not say how long: $(cat "$tmp/out")"

# A validity that is not a number of days is refused before anything is made.
for days in abc 0 -5 7d; do
    dir=$tmp/days-$days
    if GREETING_CERT_DAYS=$days "$make_certs" "$dir" >/dev/null 2>&1; then
        fail "GREETING_CERT_DAYS='$days' was accepted"
    fi
    [ ! -e "$dir/ca.pem" ] || fail "GREETING_CERT_DAYS='$days' made an authority"
done

finish make-certs.sh
