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
# shellcheck source=checks.sh
. "$root/tests/checks.sh"
# shellcheck source=../scripts/stop-processes.sh
. "$root/scripts/stop-processes.sh"
# shellcheck source=../scripts/endpoints.sh
. "$root/scripts/endpoints.sh"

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

# start_server DIR PROGRAM: runs PROGRAM in DIR, where its config.server lies,
# with the test's layer on top: the installed endpoint on a free loopback
# port, which the network trace tells, and the middleware's word when the
# adapter is ready. Sets server_pid, server_out, server_err and port. The
# endpoint that the server publishes must carry the stall bound (-t 10000).
start_server() {
    local endpoints published
    endpoints=$(endpoints_with "$(setting_of "$1/config.server" Hello.Endpoints)" -p 0)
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
    kill_after 15 "$server_pid" || echo "the server did not stop"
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
    if grep -E '^!! ' "$server_err"; then fail "$what: the server reported errors"; fi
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
    wait_ended 15 "$server_pid" || true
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

# The unit names this prefix's paths, not those the build was configured with.
stage_unit=$stage/lib/systemd/system/greeting-service.service
for expected in "ExecStart=$stage/bin/greeting-server " "WorkingDirectory=$stage/etc/greeting-service" \
    "Documentation=file://$stage/share/doc/greeting-service/README.md"; do
    grep -qxF -- "$expected" <(sed 's/--Ice.*//' "$stage_unit") ||
        fail "$what: the unit does not say $expected:"$'\n'"$(grep -E '^(ExecStart|WorkingDirectory|Documentation)=' "$stage_unit")"
done
grep -qxF "$stage_unit" "$build/install_manifest.txt" || fail "$what: the unit is not in install_manifest.txt"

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

# --help and --version are arguments like any other: both installed
# programs end with 1 and print nothing on standard output, from a folder of
# the user's own, and with the configuration folder gone. (Their help is the
# manual pages.)
expect_refused() {
    local out status=0
    out=$(cd "$tmp/user" && ends_by_itself "$@" 2>/dev/null) || status=$?
    [ "$status" -eq 1 ] || fail "$what: '$*' ended with status $status, not 1"
    [ -z "$out" ] || fail "$what: '$*' printed on standard output: $out"
}
for option in --version --help; do
    expect_refused "$stage/bin/greeting-server" "$option"
    expect_refused "$stage/bin/greeting-client" "$option"
done
err=$(cd "$stage/etc/greeting-service" && ends_by_itself "$stage/bin/greeting-server" --help 2>&1 >/dev/null) || true
[ "$err" = "$stage/bin/greeting-server: too many arguments" ] ||
    fail "$what: the server in its folder does not refuse --help as too many arguments: $err"
err=$(cd "$tmp/user" && ends_by_itself "$stage/bin/greeting-client" --version 2>&1 >/dev/null) || true
[ "$err" = "$stage/bin/greeting-client: too many arguments" ] ||
    fail "$what: the client does not refuse --version as too many arguments: $err"
# Outside its folder the installed server fails, and its last line names the
# installed configuration's folder.
status=0
(cd "$tmp/user" && ends_by_itself "$stage/bin/greeting-server" >/dev/null 2>"$tmp/outside.err") || status=$?
[ "$status" -eq 1 ] || fail "$what: the server outside its configuration folder ended with $status, not 1"
tail -n 1 "$tmp/outside.err" | grep -qF "the installed configuration is in $(readlink -f "$stage/etc/greeting-service"): " ||
    fail "$what: the server outside its folder does not name the installed configuration: $(cat "$tmp/outside.err")"
mv "$stage/etc/greeting-service" "$stage/etc/away"
expect_refused "$stage/bin/greeting-client" --version
status=0
(cd "$tmp/user" && ends_by_itself "$stage/bin/greeting-client" </dev/null >/dev/null 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "$what: the client without its configuration folder ended with $status, not 1"
status=0
(cd "$tmp/user" && ends_by_itself "$stage/bin/greeting-server" >/dev/null 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "$what: the server outside its configuration folder ended with $status, not 1"
mv "$stage/etc/away" "$stage/etc/greeting-service"

# ---- The Debian package ----
what="package"
# A bare cpack in a build that is not the package's makes no package and
# names the script that does.
status=0
(cd "$build" && cpack) >"$tmp/cpack.log" 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "$what: a bare cpack in $build succeeded"
[ "$(grep -c 'scripts/make-package\.sh' "$tmp/cpack.log")" -eq 1 ] ||
    fail "$what: a bare cpack in $build does not name scripts/make-package.sh once:"$'\n'"$(cat "$tmp/cpack.log")"
if grep -q 'requires a maintainer' "$tmp/cpack.log"; then fail "$what: a bare cpack ends with CPack's own error"; fi

# The script builds what the package holds and asks no registry for
# anything: in a network namespace of its own (with no network at all)
# where one can be made.
offline=()
if unshare -n true 2>/dev/null; then
    offline=(unshare -n)
else
    echo "note: no network namespace can be made here; the package is built with the network"
fi
DEBFULLNAME="Greeting service tests" DEBEMAIL=tests@greeting-service.invalid \
    "${offline[@]}" "$root/scripts/make-package.sh" "$build/package" >"$tmp/package.log" 2>&1 ||
    { cat "$tmp/package.log"; exit 1; }
deb=$(tail -n 1 "$tmp/package.log")
if grep -E 'npm|Built target (web|hello_interface_js|.*_test)' "$tmp/package.log"; then
    fail "$what: the package's build builds more than the package holds"
fi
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
-rw-r--r-- ./usr/share/doc/greeting-service/changelog.gz
-rw-r--r-- ./usr/share/doc/greeting-service/copyright
-rw-r--r-- ./usr/share/doc/greeting-service/examples/config.client.grid
-rw-r--r-- ./usr/share/doc/greeting-service/examples/config.client.ssl
-rw-r--r-- ./usr/share/doc/greeting-service/examples/config.server.ssl
-rw-r--r-- ./usr/share/doc/greeting-service/examples/grid/application.xml
-rw-r--r-- ./usr/share/greeting-service/slice/Hello.ice
-rw-r--r-- ./usr/share/man/man1/greeting-client.1.gz
-rw-r--r-- ./usr/share/man/man1/greeting-server.1.gz"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $6}' | LC_ALL=C sort -k2,2)
[ "$files" = "$expected_files" ] || fail "$what: its files are"$'\n'"$files"$'\n'"instead of"$'\n'"$expected_files"

depends=$(dpkg-deb -f "$deb" Depends)

# Its documentation names only what it carries: every link of its README
# leads to a file of the package or into the README itself, every example
# it names is there, and so is every file the manual pages name.
doc=$pkg/usr/share/doc/greeting-service
links=$(grep -oE '\]\([^)]*\)' "$doc/README.md" | sed 's/^](\(.*\))$/\1/' || true)
for link in $links; do
    case $link in
        \#*) ;;
        *) [ -e "$doc/${link%%#*}" ] || fail "$what: its README links to $link, which it does not carry" ;;
    esac
done
for example in $(grep -oE 'examples/[A-Za-z0-9_./-]*[A-Za-z0-9]' "$doc/README.md" | sort -u); do
    [ -e "$doc/$example" ] || fail "$what: its README names $example, which it does not carry"
done
for page in "$pkg"/usr/share/man/man1/*.gz; do
    for path in $(gzip -dc "$page" | grep -oE '/(usr|etc)/[A-Za-z0-9_./-]*[A-Za-z0-9]' | sort -u); do
        [ -e "$pkg$path" ] || fail "$what: $(basename "$page") names $path, which the package does not carry"
    done
done
# Every setting of the programs' own is in their manual pages, with its default.
for setting in Hello.Endpoints Greeting.MaxWaiting Greeting.MaxWaitingPerConnection Greeting.CancelWhenCallerGone \
    Greeting.MemoryRelease Greeting.AcceptCompressed Greeting.Origins Greeting.Metrics; do
    gzip -dc "$pkg/usr/share/man/man1/greeting-server.1.gz" | grep -qE "^\.B(R)? $setting( |\$)" ||
        fail "$what: greeting-server(1) does not list $setting"
done
for setting in Hello.Proxy Greeting.AnswerTimeout; do
    gzip -dc "$pkg/usr/share/man/man1/greeting-client.1.gz" | grep -qE "^\.B(R)? $setting( |\$)" ||
        fail "$what: greeting-client(1) does not list $setting"
done

# Debian's checks: no error and no warning.
if command -v lintian >/dev/null; then
    lint_status=0
    report=$(lintian --fail-on error,warning "$deb" 2>&1) || lint_status=$?
    [ "$lint_status" -eq 0 ] && ! grep -qE '^[EW]: ' <<<"$report" ||
        fail "$what: lintian reports (status $lint_status):"$'\n'"$report"
else
    echo "note: lintian is not installed; the package is not linted"
fi
# The hardening flags reached the programs: stack protector, immediate binding.
for program in "$pkg/usr/bin/greeting-server" "$pkg/usr/libexec/greeting-service/greeting-client"; do
    readelf -d "$program" | grep 'BIND_NOW' >/dev/null || fail "$what: $program is not linked with -z now"
    readelf --dyn-syms --wide "$program" | grep '__stack_chk_fail' >/dev/null || fail "$what: $program has no stack protector"
done

# Versioned dependencies, and on the libraries of readiness and metrics.
for needed in adduser init-system-helpers libsystemd0 libmicrohttpd12 libprometheus-cpp-core1.0; do
    [[ ", $depends," == *", $needed ("* || $needed == libsystemd0 ]] ||
        fail "$what: Depends names $needed without a version: $depends"
done

# Every library a program links directly comes from a package it depends on.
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
[ "$(setting Type)" = notify ] || fail "$what: the unit does not wait for the server's readiness (Type=notify)"
# A server that cannot start fails with 1 each time: the start limit ends the restarts.
[ -z "$(setting RestartPreventExitStatus)" ] || fail "$what: the unit still tells failures apart by status"
[ "$(setting StartLimitIntervalSec)" -gt 0 ] && [ "$(setting StartLimitBurst)" -gt 0 ] ||
    fail "$what: the unit has no explicit start limit against restart loops"
for dependency in After Wants; do
    [[ " $(setting $dependency) " == *" network-online.target "* ]] ||
        fail "$what: the unit's $dependency= lacks network-online.target"
done
[[ " ${exec_start[*]} " == *" --Ice.UseSystemdJournal=1 "* ]] ||
    fail "$what: the unit does not send the middleware's log to the journal"
case $stop_signal in
    SIGINT | SIGTERM) ;;
    *) fail "$what: the unit stops the server with '$stop_signal', not an interrupt it handles" ;;
esac
[ -n "$user" ] && [ "$user" != root ] || fail "$what: the unit runs the server as '${user:-root}'"
[ -f "$pkg$workdir/config.server" ] || fail "$what: the unit's working folder '$workdir' holds no config.server"
[ -x "$pkg${exec_start[0]}" ] || fail "$what: the unit's program '${exec_start[0]}' is not in the package"
# What one server may hold is bounded: address space (in MiB or GiB), memory, tasks, descriptors.
address_space=$(setting LimitAS)
case $address_space in
    *M) address_space_kib=$((${address_space%M} * 1024)) ;;
    *G) address_space_kib=$((${address_space%G} * 1024 * 1024)) ;;
    *) fail "$what: the unit bounds no address space in MiB or GiB ('$address_space')"; address_space_kib=unlimited ;;
esac
for limit in MemoryMax TasksMax LimitNOFILE; do
    [ -n "$(setting $limit)" ] || fail "$what: the unit sets no $limit"
done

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

# Purge, on a root of the test's own (dpkg's DPKG_ROOT): what the README's
# recipes put there goes (the TLS example and its layer, a layer of one's
# own, the certificates, the unit's drop-in), and so does the folder; a file
# of the administrator's own stays, with the folder.
purge_root() {
    local root=$1
    mkdir -p "$root/etc/greeting-service/certs" "$root/etc/systemd/system/greeting-service.service.d"
    touch "$root/etc/greeting-service/"{config.server.ssl,tls.local,local.server} \
        "$root/etc/greeting-service/certs/"{ca.pem,server.pem,server.key} \
        "$root/etc/systemd/system/greeting-service.service.d/override.conf"
    DPKG_ROOT=$root PATH=$tmp/stubs:$PATH sh "$tmp/control/postrm" purge || fail "$what: postrm purge failed"
}
purge_root "$tmp/purged"
# (etc/systemd/system is the system's, not the package's.)
left=$(cd "$tmp/purged" && find . -mindepth 1 | grep -vxE '\./etc|\./etc/systemd|\./etc/systemd/system' || true)
[ -z "$left" ] || fail "$what: purge left"$'\n'"$left"
mkdir -p "$tmp/kept/etc/greeting-service"
touch "$tmp/kept/etc/greeting-service/mine.cfg"
purge_root "$tmp/kept"
left=$(cd "$tmp/kept" && find ./etc/greeting-service | LC_ALL=C sort | tr '\n' ' ')
[ "$left" = "./etc/greeting-service ./etc/greeting-service/mine.cfg " ] ||
    fail "$what: purge beside a file of the administrator's own left: $left"

# The packaged server run as the unit runs it, in its working folder, stopped
# by the unit's signal: the waiting greeting is cancelled and the server ends
# in order. The packaged client program runs beside it.
what="package's server stopped by $stop_signal"
# Under the unit's address-space limit.
ulimit -v "$address_space_kib"
start_server "$pkg$workdir" "$pkg${exec_start[0]}"
echo "Hello.Proxy=hello:tcp -h 127.0.0.1 -p $port" >"$tmp/client.layer"
run_client "$pkg$workdir" stopped_session \
    "$pkg/usr/libexec/greeting-service/greeting-client" --Ice.Config=config.client,"$tmp/client.layer"
stop_server_status || fail "$what: the server ended with status $?"
expect_server_output "Hello ready" "Hello World!"
[ "$client_status" -eq 0 ] || fail "$what: the client ended with status $client_status"
grep -q 'RequestCanceledException' "$client_err" || fail "$what: the delayed greeting was not cancelled: $(cat "$client_err")"
# Cancelling is the stop's normal course: on its console (here, without the
# unit's journal) the server says nothing of it.
if grep -q 'stopped: cancelled' "$server_err"; then
    fail "$what: the server reported the stop's cancellation on its console: $(cat "$server_err")"
fi

finish "installed tree and package"
