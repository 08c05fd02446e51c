#!/usr/bin/env bash
# The grid on simulated hosts (hosts/hosts.sh), one scenario per run:
#
#   tests/hosts/hosts_test.sh SCENARIO BUILD
#
#   stranger         a stranger on the client host may locate "hello"; without
#                    a certificate of the deployment's authority it can neither
#                    greet nor stop a replica; its registrations in the
#                    replicas' place are refused, with or without one, and so
#                    is administration; the replicas publish the stall bound
#   link-100mbit     the client host's link carries 100 Mbit/s
#   link-100ms-lossy its round trip takes 100 ms more, and 1 % of the packets
#                    are lost each way
#   link-slowest     all three at once: the slowest link the README supports
#   node-dies        the node host the client uses dies, and later comes back
#   power-loss       that host loses its power, and later boots again
#   link-cut         that host's link is cut, and later mended
#   link-cut-waiting the same while only a delayed greeting waits there
#   client-cut-waiting the client host's link is cut while ten of its
#                    greetings wait on a replica: they are cancelled, and a
#                    bystander's greeting on that replica is answered
#   master-dies      the master registry's host dies, and later comes back
#   master-cut       its link is cut, and later mended
#   registries-gone  both registry hosts die, and later come back
#   replica-stopped  the replica the client uses is stopped in order
#
# The link scenarios greet over the slow link (tests/hosts/Greeter.cpp, with
# the client's configuration), and then run the real client, and check that
# every greeting, immediate and delayed, succeeded; each prints one
# "link-figures:" line. The fault scenarios run greeting loops on the client
# host, and check that greetings are answered again, that every failure is
# reported and none hangs beyond the client's bound, that both replicas serve
# again once the fault is over, and that nothing is left behind; each loop
# prints one "figures:" line. tests/hosts/figures.sh collects both kinds.
# Exit status 77: skipped (not root).
set -euo pipefail
scenario=${1:?usage: $0 SCENARIO BUILD}
build=${2:?usage: $0 SCENARIO BUILD}
root=$(cd "$(dirname "$0")/../.." && pwd)
hosts="$root/hosts/hosts.sh"

if [ "$(id -u)" -ne 0 ] || ! unshare -n true 2>/dev/null; then
    echo "skipped: network namespaces cannot be made here (needs root)"
    exit 77
fi
for tool in ip nft icegridregistry icegridnode icegridadmin; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is missing (scripts/packages.sh: HOSTS_PACKAGES, GRID_PACKAGES)"; exit 77; }
done

# shellcheck source=../checks.sh
. "$root/tests/checks.sh"
dir=$tmp
# The client host's layer, which hosts.sh up writes: the shipped
# hosts/config.client.hosts and the deployment's certificates.
layer="$dir/config.client.hosts"
# The real client reads config.client from its folder, then what it is given;
# the test's own programs are given all three.
clientConfig="--Ice.Config=config.client.grid,$layer"
programConfig="--Ice.Config=$build/client/config.client,$build/client/config.client.grid,$layer"
pids=()
watchdog=
cleanup() {
    local status=$1 pid left
    # The watchdog and its sleep, then the scenario's programs.
    pkill -P "$watchdog" 2>/dev/null
    kill "$watchdog" 2>/dev/null
    for pid in "${pids[@]}"; do
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    [ "$status" -eq 0 ] || "$hosts" logs "$dir"
    local name
    name=$(cat "$dir/name" 2>/dev/null)
    "$hosts" down "$dir"
    # Nothing of the deployment may be left: no namespace, no process.
    left=$( { [ -z "$name" ] || ip netns list | grep -F "$name-"; pgrep -a -f -- "$dir/"; } || true)
    [ -z "$left" ] || fail "left behind:"$'\n'"$left"
}
# A scenario ends itself before CTest's time-out (180 s, for a slow link
# 240 s: tests/hosts/CMakeLists.txt) would kill it, so that its clean-up runs
# whatever happens: a killed script leaves its hosts.
patience=160
case "$scenario" in link-[0-9s]*) patience=220 ;; esac
{ sleep $patience && kill -TERM $$; } </dev/null >/dev/null 2>&1 &
watchdog=$!

"$hosts" up "$dir" "$build/server"
on() { "$hosts" exec "$dir" "$@"; }

# The hosts' subnet exists only on their bridge: the machine's own namespace
# has no address or route in it, and no host has a way out of it.
subnet=$("$hosts" address "$dir" reg1 | cut -d. -f1-3)
check "the machine's namespace has no address in the hosts' subnet" \
    bash -c "! ip -4 -o addr show | grep -qF ' $subnet.'"
check "the machine's namespace has no route of the hosts' subnet" \
    bash -c "! ip -4 route show table all | grep -qF '$subnet.'"
for host in reg1 reg2 node1 node2 client; do
    check "$host has no route but its own subnet's" \
        bash -c "! '$hosts' exec '$dir' $host ip -4 route show table all type unicast | grep -v '^$subnet.0/24 dev eth0 ' | grep -q ."
done
node_of() { # ADDRESS: the node host with that address
    local node
    for node in node1 node2; do
        [ "$("$hosts" address "$dir" $node)" = "$1" ] && echo $node
    done
    return 0
}

# -- The stranger ------------------------------------------------------------

# A stranger has the shipped client configuration and the registries, but
# none of the client host's TLS settings, only its own: none, TLS without a
# certificate, a certificate of another authority (outsiders, which may not
# greet or stop a replica: they try both), and the deployment authority's
# certificates that are not a greeting server's: a greeting client's and a
# node's (members, which may greet).
strangerConfig=("--Ice.Config=$build/client/config.client,$build/client/config.client.grid"
    "--Ice.Default.Locator=$(sed -n 's/^Ice.Default.Locator=//p' "$layer" | tail -n 1)")
tls="--Ice.Plugin.IceSSL=IceSSL:createIceSSL --IceSSL.DefaultDir=$dir/certs --IceSSL.CAs=ca.pem"
strangers=(
    "no TLS|outsider|"
    "TLS without a certificate|outsider|$tls"
    "another authority's certificate|outsider|$tls --IceSSL.CertFile=other-client.pem --IceSSL.KeyFile=other-client.key"
    "a greeting client's certificate|member|$tls --IceSSL.CertFile=client.pem --IceSSL.KeyFile=client.key"
    "a node's certificate|member|$tls --IceSSL.CertFile=node1.pem --IceSSL.KeyFile=node1.key"
)

shutdowns() { # the replicas' "Shutting down..." so far
    cat "$dir"/output/*.out 2>/dev/null | grep -c '^Shutting down...$' || true
}
belated() { # the replicas' "Belated Hello World!" so far
    cat "$dir"/output/*.out 2>/dev/null | grep -c 'Belated Hello World!' || true
}

# until_answered BEFORE TENTHS: part of the real client's input. Waits until
# a replica has said one more delayed greeting than BEFORE (at most TENTHS
# tenths of a second), then asks for the client's help until its output,
# flushed at each prompt, shows the greeting's callback released: the answer
# is in the client. (On a busy machine a greeting over the hosts' links takes
# seconds more than its delay.)
until_answered() {
    local _
    for _ in $(seq "$2"); do [ "$(belated)" -gt "$1" ] && break; sleep 0.1; done
    for _ in $(seq 100); do
        printf '?\n'
        grep -q 'AMI_Hello_sayHelloI dtor' "$dir/client.out" 2>/dev/null && break
        sleep 0.1
    done
}

# until_second EPOCH: sleeps until that second of the scenario's timeline,
# if it is still to come.
until_second() {
    local left=$(($1 - $(date +%s)))
    [ "$left" -le 0 ] || sleep "$left"
}

# stranger_round LABEL: every stranger tries while the replicas do not run
# (the outsiders also try to stop them), and all hold their objects while the
# real client greets and shuts its replica down; the client must have reached
# a real replica.
stranger_round() {
    local label=$1 i name kind settings stop
    local -a holding=()
    local stoppedBefore
    stoppedBefore=$(shutdowns)
    for i in "${!strangers[@]}"; do
        IFS='|' read -r name kind settings <<<"${strangers[$i]}"
        stop=
        [ "$kind" = member ] || stop=--stop
        rm -f "$dir/hold$i" && mkfifo "$dir/hold$i"
        # shellcheck disable=SC2086
        on client "$build/tests/hosts/stranger" "$("$hosts" address "$dir" client)" $stop "${strangerConfig[@]}" $settings \
            <"$dir/hold$i" >"$dir/stranger$i.out" 2>&1 &
        pids+=($!)
        holding+=($!)
    done
    # Only once all have started: none may inherit another's end of a pipe.
    local -a ends=()
    for i in "${!strangers[@]}"; do
        exec {fd}>"$dir/hold$i"
        ends+=("$fd")
    done
    for i in "${!strangers[@]}"; do
        for _ in $(seq 100); do grep -q '^holding' "$dir/stranger$i.out" && break; sleep 0.1; done
    done
    check "$label: no stranger stopped a replica" test "$(shutdowns)" -eq "$stoppedBefore"

    # The real client, with the strangers' objects still there to swallow
    # its greetings had the registry taken one.
    local before after _
    before=$(belated)
    (cd "$build/client" && {
        printf 'i\nd\n'
        until_answered "$before" 300
        printf 's\n'
        for _ in $(seq 100); do [ "$(shutdowns)" -gt "$stoppedBefore" ] && break; sleep 0.1; done
    } | timeout 60 "$hosts" exec "$dir" client ./client "$clientConfig" >"$dir/client.out" 2>"$dir/client.err") || true
    after=$(belated)
    check "$label: the client's session had no error" test ! -s "$dir/client.err"
    check "$label: a real replica answered the client's delayed greeting" test "$after" -eq $((before + 1))
    check "$label: the client's shutdown reached a real replica" test "$(shutdowns)" -eq $((stoppedBefore + 1))

    for i in "${!strangers[@]}"; do
        IFS='|' read -r name kind settings <<<"${strangers[$i]}"
        fd=${ends[$i]}
        exec {fd}>&-
        wait "${holding[$i]}" || true
        if [ "$kind" = member ]; then
            check "$label, $name: the stranger located and greeted" grep -qx 'greet: accepted' "$dir/stranger$i.out"
        else
            check "$label, $name: its greeting refused" grep -q '^greet: refused ' "$dir/stranger$i.out"
            for replica in 1 2; do
                check "$label, $name: its shutdown of replica $replica refused" \
                    grep -q "^shutdown GreetingServer-$replica.Hello: refused " "$dir/stranger$i.out"
            done
        fi
        check "$label, $name: it tried to register" grep -q '^setReplicatedAdapterDirectProxy GreetingServer-1.Hello: ' "$dir/stranger$i.out"
        check "$label, $name: every registration refused" bash -c "! grep -E '^set.*: accepted' '$dir/stranger$i.out'"
        check "$label, $name: nothing reached its object" bash -c "! grep -q 'impostor: greeted' '$dir/stranger$i.out'"
        sed "s/^/    $name: /" "$dir/stranger$i.out"
    done
}

if [ "$scenario" = stranger ]; then
    # What the registry hands out for each replica: TLS, with the stall bound.
    # (The administration tool reads TLS endpoints only with the plugin.)
    for replica in 1 2; do
        endpoints=$(on reg1 icegridadmin --Ice.Config="$dir/admin.cfg" --Ice.Plugin.IceSSL=IceSSL:createIceSSL \
            -e "adapter endpoints GreetingServer-$replica.Hello")
        check "replica $replica publishes TLS endpoints with the stall bound: $endpoints" \
            bash -c "grep -qE ':ssl -h [0-9.]+ -p [0-9]+ -t 10000( |\$)' <<<'$endpoints' && ! grep -qE ':(tcp|udp) ' <<<'$endpoints'"
    done
    "$hosts" admin "$dir" "server stop GreetingServer-1"
    "$hosts" admin "$dir" "server stop GreetingServer-2"
    stranger_round "replicas not yet started"
    # Each client session above ended with "s": the replica it used is down again.
    stranger_round "after a shutdown"
    for password in "" "wrong"; do
        check "administration refused with password '$password'" bash -c \
            "! '$hosts' exec '$dir' client icegridadmin '${strangerConfig[1]}' \
                --IceGridAdmin.Username=admin --IceGridAdmin.Password='$password' -e 'server list' </dev/null >/dev/null 2>&1"
    done
    finish "hosts, $scenario"
    exit
fi

# -- Slow links ----------------------------------------------------------------

# The client host's link as a slow or poor one (hosts.sh link): its lookups
# and its greetings, immediate and delayed, all cross it. Each profile, by
# greeting kind, must answer every greeting of the full 60,000,000 bytes. The
# slowest is the slowest link the README supports.
#   SCENARIO|LINK SETTINGS
links=(
    "link-100mbit|rate=100"
    "link-100ms-lossy|delay=50 loss=1"
    "link-slowest|rate=100 delay=50 loss=1"
)
kinds="immediate delayed"
answerBound=$(sed -n 's/^Greeting.AnswerTimeout=//p' "$root/hosts/config.client.hosts")

for profile in "${links[@]}"; do
    [ "$scenario" = "${profile%%|*}" ] || continue
    settings=${profile#*|}
    # shellcheck disable=SC2086
    "$hosts" link "$dir" client $settings
    # Greetings for 10 s, as the client sends them: immediate ones one after
    # another and a delayed one at a time beside them, sharing the link.
    out="$dir/greeter.out"
    on client "$build/tests/hosts/greeter" 10 --round-trip "$programConfig" >"$out" 2>"$dir/greeter.err" || true
    cat "$dir/greeter.err"
    figures="rtt_ms=$(awk '$1 == "round-trip" { print $3 }' "$out")"
    for kind in $kinds; do
        total=$(grep -c "^$kind " "$out" || true)
        ok=$(grep -c "^$kind .* ok " "$out" || true)
        check "over $settings, every $kind greeting succeeded ($ok of $total)" test "$total" -gt 0 -a "$ok" -eq "$total"
        figures+=" ${kind}_ok=$ok/$total $(awk -v k="$kind" '
            $1 == k && $4 == "ok" { d = $3 - $2; for(i = ++n; i > 1 && t[i - 1] > d; i--) t[i] = t[i - 1]; t[i] = d }
            END { printf "%s_median_ms=%d %s_longest_ms=%d", k, n ? t[int((n + 1) / 2)] : 0, k, n ? t[n] : 0 }' "$out")"
    done
    echo "link-figures: $scenario $figures"
    grep -v ' ok ' "$out" | sed 's/^/    /' || true

    # The real client, as the scripts start it: a delayed greeting, then an
    # immediate one behind it on the same link, then the end once a replica
    # has answered the delayed one.
    before=$(belated)
    (cd "$build/client" && {
        printf 'd\ni\n'
        until_answered "$before" $((answerBound / 100))
        printf 'x\n'
    } | timeout $((answerBound / 1000 + 30)) "$hosts" exec "$dir" client ./client "$clientConfig" \
        >"$dir/client.out" 2>"$dir/client.err") || true
    check "over $settings, the client's session had no error" test ! -s "$dir/client.err"
    check "over $settings, a replica answered the client's delayed greeting" test "$(belated)" -eq $((before + 1))
    check "over $settings, the client's delayed greeting ended (its callback was released)" grep -q 'AMI_Hello_sayHelloI dtor' "$dir/client.out"
    sed 's/^/    client: /' "$dir/client.err"
    finish "hosts, $scenario"
    exit
done

# -- A caller that vanishes ----------------------------------------------------

# The client host's link is cut (nothing is reset or closed) while ten of its
# greetings of 3 s wait on a replica. The replica's heartbeats then go
# unacknowledged: it takes the client for gone (Greeting.CallerGoneAfter in
# hosts/application.xml) and cancels what it left waiting
# (Greeting.CancelWhenCallerGone), so that a bystander's greeting of 1 s on
# that replica, from another host, is answered within 15 s of the cut, not
# behind the 30 s of greetings that nobody will read. (Before, the connection
# stayed open for minutes, the replica answered every greeting into it, and
# the bystander waited 30.1 s.)
if [ "$scenario" = client-cut-waiting ]; then
    on client "$build/tests/hosts/greeter" --waiting 10 3000 "$programConfig" >"$dir/vanished.out" 2>"$dir/vanished.err" &
    pids+=($!)
    for _ in $(seq 300); do grep -q '^waiting ' "$dir/vanished.out" && break; sleep 0.1; done
    read -r _ _ replicaAddress replicaPort < <(grep '^waiting ' "$dir/vanished.out" || true)
    node=$(node_of "${replicaAddress:-}")
    [ -n "$node" ] || { fail "the client's greetings did not come to wait on a replica"; cat "$dir/vanished.out" "$dir/vanished.err"; exit 1; }
    cutMs=$(date +%s%3N)
    "$hosts" cut "$dir" client
    # The bystander, on the second registry's host, greets that replica at
    # the endpoint the client's greetings went to.
    on reg2 "$build/tests/hosts/greeter" --waiting 1 1000 "$programConfig" \
        --Hello.Proxy="hello:ssl -h $replicaAddress -p $replicaPort -t 10000" >"$dir/bystander.out" 2>"$dir/bystander.err" || true
    cat "$dir/bystander.err"
    sed 's/^/    client: /' "$dir/vanished.out"
    sed 's/^/    bystander: /' "$dir/bystander.out"
    answeredMs=$(awk '$1 == "delayed" && $4 == "ok" { print $3 }' "$dir/bystander.out")
    echo "vanished-figures: client-cut-waiting bystander_answered_ms=$([ -n "$answeredMs" ] && echo $((answeredMs - cutMs)) || echo never)"
    check "the bystander's greeting was answered by the replica the client left" \
        grep -q "^delayed .* ok $("$hosts" address "$dir" "$node")\$" "$dir/bystander.out"
    check "the bystander's greeting was answered within 15 s of the cut" \
        test -n "$answeredMs" -a "$((${answeredMs:-0} - cutMs))" -le 15000
    # One after another, a greeting every 3 s: those due before the client
    # was taken for gone are answered (into the cut link), the rest cancelled.
    left=$(($(belated) - 1))
    echo "the replica answered $left of the vanished client's 10 greetings before it took the client for gone"
    check "the replica cancelled what the vanished client left waiting" test "$left" -le 4
    "$hosts" mend "$dir" client
    finish "hosts, $scenario"
    exit
fi

# -- Faults under a greeting loop --------------------------------------------

# Each fault: how it begins, how it ends (nothing: it ends by itself), which
# hosts it strikes (the node of the replica the client uses, or registry
# hosts), when (seconds into the loop), and how the loop greets. The registry
# scenarios locate every greeting afresh, as new clients do; otherwise a
# client would not ask the registry at all. Where both registries go, a
# second loop keeps its replica, as a client already connected does. The
# waiting one strikes while a delayed greeting waits and nothing else is sent.
# A client tries the registries in random order; where the master is struck,
# the loop asks it first, so that the fault meets the client's lookups.
viaMaster=--Ice.Default.Locator.EndpointSelection=Ordered
run=16 restoreAt=10
case "$scenario" in
    node-dies) fault="kill"; restore=boot; target=node; faultAt=4; greeting= ;;
    power-loss) fault=power-off; restore=power-on; target=node; faultAt=4; greeting= ;;
    link-cut) fault="cut"; restore=mend; target=node; faultAt=4; greeting= ;;
    link-cut-waiting) fault="cut"; restore=mend; target=node; faultAt=6; greeting=--delayed-only ;;
    master-dies) fault="kill"; restore=boot; target=reg1; faultAt=4; greeting="--locate-each $viaMaster" ;;
    master-cut) fault="cut"; restore=mend; target=reg1; faultAt=4; greeting="--locate-each $viaMaster" ;;
    registries-gone) fault="kill"; restore=boot; target="reg1 reg2"; faultAt=4; greeting=--locate-each ;;
    replica-stopped) fault="stop"; restore=; target=node; faultAt=4; greeting= ;;
    *) echo "no scenario $scenario" >&2; exit 2 ;;
esac
bound=$answerBound

# The loops: NAME|FLAGS. Each writes DIR/NAME.out.
loops=("$scenario|$greeting")
[ "$scenario" != registries-gone ] || loops=("$scenario-new|$greeting" "$scenario-connected|")
start=$(date +%s)
greeters=()
for loop in "${loops[@]}"; do
    # shellcheck disable=SC2086
    on client "$build/tests/hosts/greeter" $run ${loop#*|} "$programConfig" >"$dir/${loop%%|*}.out" 2>"$dir/${loop%%|*}.err" &
    greeters+=($!)
    pids+=($!)
done
out="$dir/${loops[0]%%|*}.out"

# The fault strikes a loop that greets: once it has had a greeting answered,
# and no sooner than faultAt seconds into the run.
for _ in $(seq 300); do awk '$4 == "ok" { found = 1 } END { exit !found }' "$out" 2>/dev/null && break; sleep 0.1; done
until_second $((start + faultAt))
if [ "$target" = node ]; then
    target=$(node_of "$(awk '$4 == "ok" { host = $5 } END { print host }' "$out")")
    [ -n "$target" ] || { fail "no greeting answered before the fault"; cat "$out" "$dir"/*.err; exit 1; }
fi
faultMs=$(date +%s%3N)
for host in $target; do
    case "$fault" in
        stop) "$hosts" admin "$dir" "server stop GreetingServer-${host#node}" ;;
        *) "$hosts" "$fault" "$dir" "$host" ;;
    esac
done
# A greeting started before the fault was complete (before the second of two
# hosts was struck) may still be answered: it does not count as answered again.
struckMs=$(date +%s%3N)
echo "fault: $fault $target at $faultMs, complete at $struckMs"

until_second $((start + restoreAt))
restoreMs=
if [ -n "$restore" ]; then
    restoreMs=$(date +%s%3N)
    for host in $target; do
        "$hosts" "$restore" "$dir" "$host"
    done
    echo "restored: $restore $target at $restoreMs"
fi

# The loops end by themselves; beyond their run, the bound and a margin they hang.
for _ in $(seq $(( (run - restoreAt) * 10 + bound / 100 + 50 ))); do
    running=0
    for greeter in "${greeters[@]}"; do
        kill -0 "$greeter" 2>/dev/null && running=1
    done
    [ $running -eq 1 ] || break
    sleep 0.1
done

for i in "${!loops[@]}"; do
    name=${loops[$i]%%|*}
    out="$dir/$name.out"
    greeterStatus=0
    if kill -0 "${greeters[$i]}" 2>/dev/null; then
        greeterStatus=hung
    else
        wait "${greeters[$i]}" || greeterStatus=$?
    fi
    check "$name: the greeting loop ended by itself" test "$greeterStatus" = 0

    # The figures: from the fault to the end of the first greeting started
    # after it (once complete) and answered, to the first failure's report, and to the end of
    # the last failure; from the end of the fault to the end of the first
    # greeting started after it and answered; the failures with what each
    # reported; the longest wait of each kind.
    figures=$(awk -v fault="$faultMs" -v struck="$struckMs" -v restore="$restoreMs" '
        $1 != "immediate" && $1 != "delayed" { next }
        $4 == "ok" && $2 >= struck && (first == "" || $3 < first) { first = $3 }
        $4 == "ok" && restore != "" && $2 >= restore && (back == "" || $3 < back) { back = $3 }
        $4 == "failed" { failed++; what[$1 "/" $5]++; if($3 < fault) early++; if(reported == "" || $3 < reported) reported = $3; if($3 > last) last = $3 }
        $4 == "hung" { hung++ }
        $3 != "-" && $3 - $2 > longest[$1] { longest[$1] = $3 - $2 }
        END {
            printf "answered_again_ms=%s failure_reported_ms=%s failing_until_ms=%s recovered_ms=%s failed=%d hung=%d early=%d longest_immediate_ms=%d longest_delayed_ms=%d reported=",
                first == "" ? "never" : first - fault, reported == "" ? "none" : reported - fault, failed ? last - fault : "none",
                restore == "" ? "-" : back == "" ? "never" : back - restore,
                failed, hung, early, longest["immediate"], longest["delayed"]
            sep = ""
            for(w in what) { printf "%s%s*%d", sep, w, what[w]; sep = "," }
            printf "\n"
        }' "$out")
    echo "figures: $name $figures"
    value() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$figures"; }

    check "$name: greetings were answered again after the fault" test "$(value answered_again_ms)" != never
    check "$name: greetings were answered after the fault was over" test "$(value recovered_ms)" != never
    check "$name: no greeting hung" test "$(value hung)" -eq 0
    check "$name: no greeting failed before the fault" test "$(value early)" -eq 0
    check "$name: no immediate greeting waited beyond the client's bound of ${bound} ms (and 2 s for scheduling)" \
        test "$(value longest_immediate_ms)" -le $((bound + 2000))
    check "$name: every failure named its exception" bash -c "! awk '\$4 == \"failed\" && \$5 !~ /^::/' '$out' | grep -q ."
    if [ "$fault" = stop ]; then
        # Greetings waiting on the stopped replica are cancelled, not lost.
        check "$name: the stopped replica's waiting greetings were cancelled" \
            bash -c "! awk '\$4 == \"failed\" && \$1 == \"delayed\" && \$5 != \"::Demo::RequestCanceledException\"' '$out' | grep -q ."
    fi
    echo "$name: greetings: $(grep -c ' ok ' "$out") answered, $(grep -c ' failed ' "$out") failed"
    grep ' failed \| hung' "$out" | sed 's/^/    /' || true
done

# After the fault: the deployment, and each replica on its own, serve again
# with nobody's help (a host that came back re-registers by itself).
if [[ " $target " == *" reg1 "* ]]; then
    check "the deployment is there on the master that came back" \
        bash -c "'$hosts' admin '$dir' 'application list' | grep -qx Greeting"
fi
# A host that came back re-registers its node with the registry first; on a
# machine of 2 busy cores that took more than 10 tries once.
for replica in 1 2; do
    served=no
    for _ in $(seq 30); do
        # One greeting, bounded like every other (and the process with it).
        timeout $((bound / 1000 + 5)) "$hosts" exec "$dir" client "$build/tests/hosts/greeter" 1 "$programConfig" \
            --Hello.Proxy="hello@GreetingServer-$replica.Hello" >"$dir/replica.out" 2>&1 || true
        if grep -q "^immediate .* ok $("$hosts" address "$dir" node$replica)\$" "$dir/replica.out"; then
            served=yes
            break
        fi
        sleep 1
    done
    check "replica $replica serves again" test $served = yes
done

finish "hosts, $scenario"
