#!/usr/bin/env bash
# The greeting service's grid on simulated hosts (see hosts.sh): two
# registry hosts, two node hosts and a client host, the application
# deployed, and the client run on the client host. However the script ends
# (the client's end, Ctrl-C, a closed terminal, a failure) it stops every
# program and removes every host and its temporary folder.
#
#   hosts/run.sh        needs root
#
# While it runs, another terminal can make faults happen; the folder and
# the commands are printed at the start (hosts.sh kill DIR node1, ...).
# GREETING_BUILD names the build folder to use (default: build/).
set -euo pipefail
GREETING_ROOT=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../scripts/usage.sh
. "$GREETING_ROOT/scripts/usage.sh"
# shellcheck source=../scripts/packages.sh
. "$GREETING_ROOT/scripts/packages.sh"
# shellcheck source=../scripts/build.sh
. "$GREETING_ROOT/scripts/build.sh"
# shellcheck source=../scripts/exit-trap.sh
. "$GREETING_ROOT/scripts/exit-trap.sh"
case $# in
    0) ;;
    *) [ "$1" = --help ] && show_help; refuse "unknown argument '$1'" ;;
esac
[ "$(id -u)" -eq 0 ] || { echo "The simulated hosts are network namespaces: run as root." >&2; exit 1; }

ensure_packages $GREETING_PACKAGES $GRID_PACKAGES $HOSTS_PACKAGES
build=${GREETING_BUILD:-$GREETING_ROOT/build}
echo "Building the programs in $build ..." >&2
build_project "$build" RelWithDebInfo >/dev/null

hosts="$GREETING_ROOT/hosts/hosts.sh"
dir=$(mktemp -d)
stop_on_exit "$dir" "$hosts" down "$dir"

"$hosts" up "$dir" "$build/server"
echo "The hosts are up; in another terminal: $hosts kill|boot|cut|mend $dir node1|node2|reg1|reg2" >&2
status=0
(cd "$build/client" &&
    exec "$hosts" exec "$dir" client ./client \
        --Ice.Config="config.client.grid,$dir/config.client.hosts") || status=$?
exit "$status"
