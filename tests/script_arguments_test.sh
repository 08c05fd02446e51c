#!/usr/bin/env bash
# Every script a user or dpkg runs answers --help with its own usage (status
# 0, on standard output) and refuses an argument it does not take with its
# usage (status 2, on standard error), before it installs, builds or starts
# anything: the commands that would do so are stubs here that record being
# run, and the build folder named is never made.
#
#   tests/script_arguments_test.sh SOURCE_DIR
#
# Every tracked shell script with a #! line outside tests/ is in the table
# below, so that a new one is checked too.
set -euo pipefail
root=$1
# shellcheck source=checks.sh
. "$root/tests/checks.sh"

# script | arguments | status | what its output says
cases=$(
    cat <<'TABLE'
run.sh|--help|0|./run.sh --web [--port PORT]
run.sh|--bogus|2|run.sh: unknown argument '--bogus'
run.sh|--port 70000|2|--port takes a port (1 to 65535), not '70000'
run.sh|--port|2|--port takes a port (1 to 65535), not ''
run.sh|--web --help|0|./run.sh --web [--port PORT]
test.sh|--help|0|./test.sh --sanitize thread
test.sh|--sanitize memory|2|--sanitize takes address or thread, not 'memory'
test.sh|--sanitize thread x|2|test.sh: unknown argument 'x'
.ci/run|--help|0|.ci/run        takes no argument
.ci/run|--quick|2|.ci/run: unknown argument '--quick'
grid/run.sh|--help|0|grid/run.sh [PORT [PER_NODE]]
grid/run.sh|--port 22100|2|grid/run.sh: unknown option '--port'
grid/run.sh|port|2|PORT is a port (1 to 65535), not 'port'
grid/run.sh|22100 two|2|PER_NODE is a number of servers (1 or more), not 'two'
grid/run.sh|22100 2 3|2|grid/run.sh: too many arguments
grid/grid.sh|--help|0|grid/grid.sh stop DIR
grid/grid.sh||2|grid/grid.sh: no command
grid/grid.sh|begin DIR|2|grid/grid.sh: unknown command 'begin'
grid/grid.sh|stop|2|grid/grid.sh: stop takes DIR
hosts/run.sh|--help|0|hosts/run.sh        needs root
hosts/run.sh|now|2|hosts/run.sh: unknown argument 'now'
hosts/hosts.sh|--help|0|hosts.sh cut DIR HOST
hosts/hosts.sh|reboot DIR node1|2|hosts/hosts.sh: unknown command 'reboot'
hosts/hosts.sh|up DIR|2|hosts/hosts.sh: up does not take these arguments
scripts/make-certs.sh|--help|0|scripts/make-certs.sh [--replace] [DIR]
scripts/make-certs.sh|--force|2|scripts/make-certs.sh: unknown option '--force'
scripts/make-certs.sh|one two|2|one DIR only, not 'one' and 'two'
scripts/grid-certs.sh|--help|0|scripts/grid-certs.sh DIR [ADDRESS...]
scripts/grid-certs.sh||2|scripts/grid-certs.sh: no DIR
scripts/grid-certs.sh|DIR --bogus|2|scripts/grid-certs.sh: unknown option '--bogus'
scripts/make-package.sh|--help|0|scripts/make-package.sh [DIR]
scripts/make-package.sh|--bogus|2|scripts/make-package.sh: unknown option '--bogus'
scripts/make-package.sh|one two|2|scripts/make-package.sh: one DIR only
bench/run.sh|--help|0|./bench/run.sh [--quick] [--build DIR] [--out DIR]
bench/run.sh|--fast|2|bench/run.sh: unknown argument '--fast'
bench/run.sh|--quick --build|2|bench/run.sh: --build takes DIR
deploy/debian/postinst|--help|0|postinst configure [VERSION]
deploy/debian/postinst|bogus|2|postinst: unknown action 'bogus'
deploy/debian/prerm|--help|0|prerm remove|upgrade|deconfigure|failed-upgrade
deploy/debian/prerm|bogus|2|prerm: unknown action 'bogus'
deploy/debian/postrm|--help|0|postrm remove|purge|upgrade
deploy/debian/postrm|bogus|2|postrm: unknown action 'bogus'
TABLE
)
# Scripts whose arguments are another program's: the installed client's
# launcher hands them all to the client.
others="client/greeting-client.in"

# What a script runs to install, build or start anything records that it ran.
mkdir "$tmp/stubs"
for command in apt-get dpkg-query dpkg-buildflags sudo cmake cpack ctest make npm gnuplot openssl \
    icegridregistry icegridnode icegridadmin ip nft mkdir mktemp; do
    printf '#!/bin/sh\necho "%s $*" >>"%s/ran"\nexit 1\n' "$command" "$tmp" >"$tmp/stubs/$command"
    chmod +x "$tmp/stubs/$command"
done

cd "$root"
while IFS='|' read -r script args status says; do
    read -ra words <<<"$args"
    what="$script ${args:-(no argument)}"
    rm -f "$tmp/ran"
    before=$failures
    got=0
    PATH="$tmp/stubs:$PATH" GREETING_BUILD="$tmp/build" timeout 20 "./$script" "${words[@]}" \
        >"$tmp/out" 2>"$tmp/err" </dev/null || got=$?
    [ "$got" -eq "$status" ] || fail "$what: status $got, not $status:"$'\n'"$(cat "$tmp/out" "$tmp/err")"
    if [ "$status" -eq 0 ]; then
        shown=$tmp/out
        [ ! -s "$tmp/err" ] || fail "$what: wrote on standard error:"$'\n'"$(cat "$tmp/err")"
    else
        shown=$tmp/err
        [ ! -s "$tmp/out" ] || fail "$what: wrote on standard output:"$'\n'"$(cat "$tmp/out")"
        grep -q '^usage:' "$shown" || fail "$what: no usage line:"$'\n'"$(cat "$shown")"
    fi
    grep -qF -- "$says" "$shown" || fail "$what: does not say \"$says\":"$'\n'"$(cat "$shown")"
    [ ! -e "$tmp/ran" ] || fail "$what: ran before it answered:"$'\n'"$(cat "$tmp/ran")"
    [ ! -e "$tmp/build" ] || fail "$what: made the build folder"
    [ "$failures" -ne "$before" ] || echo "ok: $what"
done <<<"$cases"

# Every script is in the table (or among the others): a new one is checked too.
while read -r file; do
    [[ $file != tests/* ]] || continue
    [[ $(head -n 1 "$file" | tr -d '\0') =~ ^#!.*[/\ ](ba)?sh(\ |$) ]] || continue
    grep -q "^$file|" <<<"$cases" || [[ " $others " == *" $file "* ]] ||
        fail "$file is a script that this table does not check"
done < <(git ls-files)

finish "script arguments"
