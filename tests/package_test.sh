#!/usr/bin/env bash
# The service as a user gets it: this build installed into a staging folder
# with `cmake --install --prefix`, whose installed server and client go
# through a session (the client started from a folder of the user's own); then
# the Debian package, its files, dependencies, conffiles, maintainer scripts
# and service unit, and its server run the way the unit runs it.
#
#   tests/package_test.sh SOURCE_DIR BUILD_DIR
#
# Everything stays in a temporary folder and on loopback; every process
# started here is stopped here.
set -euo pipefail
root=$1
build=$2
. "$root/tests/checks.sh"

server_pid=
cleanup() {
    if [ -n "$server_pid" ]; then
        kill -KILL "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
}

# wait_for FILE REGEX SECONDS: until a line of FILE matches.
wait_for() {
    local deadline=$((SECONDS + $3))
    until grep -qE "$2" "$1" 2>/dev/null; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.1
    done
}

# wait_exit PID SECONDS: until the process has ended.
wait_exit() {
    local deadline=$((SECONDS + $2))
    while kill -0 "$1" 2>/dev/null; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.1
    done
}

# start_server DIR PROGRAM: runs PROGRAM in DIR, where its config.server lies,
# with the test's layer on top: the installed endpoint on a free loopback
# port, which the network trace tells, and the middleware's word when the
# adapter is ready. Sets server_pid, server_out, server_err and port. The
# endpoint that the server publishes must carry the stall bound (-t 10000).
start_server() {
    local endpoints published
    endpoints=$(sed -n 's/^Hello\.Endpoints=//p' "$1/config.server" | tail -n 1 | sed 's/-p [0-9]*/-p 0/')
    printf '%s\n' "Hello.Endpoints=$endpoints" "Ice.PrintAdapterReady=1" "Ice.Trace.Network=1" \
        >"$tmp/server.layer"
    server_out=$tmp/server.out
    server_err=$tmp/server.err
    (cd "$1" && exec "$2" --Ice.Config=config.server,"$tmp/server.layer") >"$server_out" 2>"$server_err" &
    server_pid=$!
    if ! wait_for "$server_out" '^Hello ready$' 20; then
        cat "$server_out" "$server_err"
        return 1
    fi
    port=$(sed -n 's/.*accepting tcp connections at 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$server_err" | head -n 1)
    published=$(grep -A1 "published endpoints for object adapter \`Hello'" "$server_err" | tail -n 1)
    [[ "$published " == *" -t 10000 "* ]] || fail "$what: the server publishes '$published', without the stall bound"
}

# stop_server_status: waits for the server to end by itself and gives its
# exit status (killed after a bounded wait).
stop_server_status() {
    local status=0
    wait_exit "$server_pid" 15 || { echo "the server did not stop"; kill -KILL "$server_pid"; }
    wait "$server_pid" || status=$?
    server_pid=
    return $status
}

# expect_server_output LINE...: the server printed exactly these lines.
expect_server_output() {
    local expected
    expected=$(printf '%s\n' "$@")
    [ "$(cat "$server_out")" = "$expected" ] ||
        fail "$what: the server printed"$'\n'"$(cat "$server_out")"$'\n'"instead of"$'\n'"$expected"
    if grep -E '^(!!|-!) ' "$server_err"; then fail "$what: the server reported errors"; fi
}

# run_client DIR FEEDER PROGRAM [ARG...]: runs the client in DIR with the
# commands FEEDER writes (it may wait for the server in between), bounded.
run_client() {
    local dir=$1 feeder=$2
    shift 2
    client_out=$tmp/client.out
    client_err=$tmp/client.err
    client_status=0
    { "$feeder" || true; } | (cd "$dir" && exec timeout 60 "$@") >"$client_out" 2>"$client_err" || client_status=$?
}

# Immediate, delayed (waited for), then shutdown and exit.
full_session() {
    printf 'i\n'
    wait_for "$server_out" '^Hello World!$' 15 || return 0
    printf 'd\n'
    wait_for "$server_out" '^Belated Hello World!$' 20 || return 0
    printf 's\n'
    wait_exit "$server_pid" 15 || true
    printf 'x\n'
}

# A delayed greeting that the unit's stop signal cancels. The server's one
# dispatch thread takes the requests in order, so once the immediate greeting
# is answered the delayed one waits in the queue.
stopped_session() {
    printf 'd\ni\n'
    wait_for "$server_out" '^Hello World!$' 15 || return 0
    kill -s "$stop_signal" "$server_pid"
    wait_for "$client_err" 'RequestCanceledException' 15 || true
    printf 'x\n'
}

# ---- The tree installed with `cmake --install --prefix` ----
what="installed tree"
stage=$tmp/stage
cmake --install "$build" --prefix "$stage" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; exit 1; }

start_server "$stage/etc/greeting-service" "$stage/bin/greeting-server"
# The user's own layer lies in the user's folder and is named relatively.
mkdir "$tmp/user"
echo "Hello.Proxy=hello:tcp -h 127.0.0.1 -p $port" >"$tmp/user/port.cfg"
run_client "$tmp/user" full_session "$stage/bin/greeting-client" --Ice.Config=config.client,port.cfg
stop_server_status || fail "$what: the server ended with status $?"
expect_server_output "Hello ready" "Hello World!" "Belated Hello World!" "Shutting down..."
[ "$client_status" -eq 0 ] || fail "$what: the client ended with status $client_status"
[ ! -s "$client_err" ] || fail "$what: the client reported: $(cat "$client_err")"
grep -q 'AMI_Hello_sayHelloI dtor' "$client_out" || fail "$what: the delayed greeting's callback did not complete"

# ---- The Debian package ----
what="package"
"$root/scripts/make-package.sh" "$build/package" >"$tmp/package.log" 2>&1 || { cat "$tmp/package.log"; exit 1; }
deb=$(tail -n 1 "$tmp/package.log")
pkg=$tmp/pkg
dpkg-deb -x "$deb" "$pkg"
dpkg-deb -e "$deb" "$tmp/control"

# Its files and their modes: configuration in /etc, nothing below /usr/etc
# or /usr/local, programs executable.
expected_files="\
-rw-r--r-- ./etc/greeting-service/config.client
-rw-r--r-- ./etc/greeting-service/config.server
-rwxr-xr-x ./usr/bin/greeting-client
-rwxr-xr-x ./usr/bin/greeting-server
-rw-r--r-- ./usr/lib/systemd/system/greeting-service.service
-rwxr-xr-x ./usr/libexec/greeting-service/greeting-client
-rw-r--r-- ./usr/share/doc/greeting-service/README.md
-rw-r--r-- ./usr/share/doc/greeting-service/copyright
-rw-r--r-- ./usr/share/doc/greeting-service/examples/config.client.grid
-rw-r--r-- ./usr/share/doc/greeting-service/examples/config.client.ssl
-rw-r--r-- ./usr/share/doc/greeting-service/examples/config.server.ssl
-rw-r--r-- ./usr/share/doc/greeting-service/examples/config.server.web
-rw-r--r-- ./usr/share/doc/greeting-service/examples/grid/application.xml
-rw-r--r-- ./usr/share/greeting-service/slice/Hello.ice"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $6}' | LC_ALL=C sort -k2,2)
[ "$files" = "$expected_files" ] || fail "$what: its files are"$'\n'"$files"$'\n'"instead of"$'\n'"$expected_files"

# Every library a program links directly comes from a package it depends on.
depends=$(dpkg-deb -f "$deb" Depends)
for program in "$pkg/usr/bin/greeting-server" "$pkg/usr/libexec/greeting-service/greeting-client"; do
    for soname in $(objdump -p "$program" | awk '$1 == "NEEDED" {print $2}'); do
        library=$(ldd "$program" | awk -v so="$soname" '$1 == so {print $3}')
        owner=$(dpkg -S "$library" 2>/dev/null || dpkg -S "$(readlink -f "$library")" 2>/dev/null || true)
        owner=${owner%%:*}
        [ -n "$owner" ] || { fail "$what: no package owns $soname ($library)"; continue; }
        [[ ", $depends," == *", $owner"[\ ,]* ]] || fail "$what: $program needs $owner, not in Depends: $depends"
    done
done
for needed in libzeroc-ice3.7 libtcmalloc-minimal4 adduser; do
    [[ ", $depends," == *", $needed"[\ ,]* ]] || fail "$what: Depends lacks $needed: $depends"
done

# The configuration files, and only they, are conffiles.
conffiles=$(LC_ALL=C sort "$tmp/control/conffiles")
etc_files=$(cd "$pkg" && find etc -type f | sed 's|^|/|' | LC_ALL=C sort)
[ "$conffiles" = "$etc_files" ] || fail "$what: conffiles"$'\n'"$conffiles"$'\n'"are not the files in /etc"$'\n'"$etc_files"

# The unit: checked by systemd where it runs, then read.
unit=$pkg/usr/lib/systemd/system/greeting-service.service
setting() { sed -n "s/^$1=//p" "$unit" | tail -n 1; }
user=$(setting User)
group=$(setting Group)
workdir=$(setting WorkingDirectory)
read -r -a exec_start <<<"$(setting ExecStart)"
stop_signal=$(setting KillSignal)
[ "$(setting Restart)" = on-failure ] || fail "$what: the unit does not restart the server on failure"
case $stop_signal in
    SIGINT | SIGTERM) ;;
    *) fail "$what: the unit stops the server with '$stop_signal', not an interrupt it handles" ;;
esac
[ -n "$user" ] && [ "$user" != root ] || fail "$what: the unit runs the server as '${user:-root}'"
[ -f "$pkg$workdir/config.server" ] || fail "$what: the unit's working folder '$workdir' holds no config.server"
[ -x "$pkg${exec_start[0]}" ] || fail "$what: the unit's program '${exec_start[0]}' is not in the package"

# systemd-analyze checks the program's path on this system: the copy it reads
# points into the unpacked package. A trivial unit tells whether it can run here.
mkdir "$tmp/verify" "$tmp/probe"
printf '[Service]\nExecStart=/bin/true\n' >"$tmp/probe/probe.service"
if ! command -v systemd-analyze >/dev/null; then
    echo "note: systemd-analyze is not installed; the unit is not verified"
elif ! systemd-analyze verify "$tmp/probe/probe.service" >/dev/null 2>&1; then
    echo "note: systemd-analyze verify cannot run here; the unit is not verified"
else
    sed -e "s|^ExecStart=|&$pkg|" -e "s|^WorkingDirectory=|&$pkg|" "$unit" >"$tmp/verify/greeting-service.service"
    report=$(systemd-analyze verify "$tmp/verify/greeting-service.service" 2>&1) && [ -z "$report" ] ||
        fail "$what: systemd-analyze verify says: $report"
fi

# The maintainer scripts parse, and postinst makes the unit's user and group
# (the commands it runs are recorded, not run).
for script in postinst prerm postrm; do
    [ -x "$tmp/control/$script" ] || fail "$what: $script is missing or not executable"
    sh -n "$tmp/control/$script" || fail "$what: $script does not parse"
done
mkdir "$tmp/stubs"
for command in adduser deb-systemd-helper deb-systemd-invoke systemctl; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$command" "$tmp/commands" >"$tmp/stubs/$command"
    chmod +x "$tmp/stubs/$command"
done
PATH=$tmp/stubs:$PATH sh "$tmp/control/postinst" configure "" || fail "$what: postinst configure failed"
adduser=$(grep '^adduser ' "$tmp/commands" || true)
[[ " $adduser " == *" --system "* && " $adduser " == *" $user "* ]] ||
    fail "$what: postinst does not make the system user $user: ${adduser:-no adduser}"
[ "$group" = "$user" ] && [[ " $adduser " == *" --group "* ]] ||
    fail "$what: postinst does not make the group $group: ${adduser:-no adduser}"

# The packaged server run as the unit runs it, in its working folder, stopped
# by the unit's signal: the waiting greeting is cancelled and the server ends
# in order. The packaged client program runs beside it.
what="package's server stopped by $stop_signal"
start_server "$pkg$workdir" "$pkg${exec_start[0]}"
echo "Hello.Proxy=hello:tcp -h 127.0.0.1 -p $port" >"$tmp/client.layer"
run_client "$pkg$workdir" stopped_session \
    "$pkg/usr/libexec/greeting-service/greeting-client" --Ice.Config=config.client,"$tmp/client.layer"
stop_server_status || fail "$what: the server ended with status $?"
expect_server_output "Hello ready" "Hello World!"
[ "$client_status" -eq 0 ] || fail "$what: the client ended with status $client_status"
grep -q 'RequestCanceledException' "$client_err" || fail "$what: the delayed greeting was not cancelled: $(cat "$client_err")"

finish "installed tree and package"
