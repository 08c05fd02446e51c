#!/usr/bin/env bash
# The scripts' one reading of the programs' configuration (scripts/endpoints.sh)
# against every configuration file the project ships and a table of endpoint
# lists: what each script takes from them (a setting's last value, each
# endpoint, a host, a port, the list with another port).
#
#   tests/endpoints_test.sh SOURCE_DIR
set -euo pipefail
root=$1
# shellcheck source=checks.sh
. "$root/tests/checks.sh"
# shellcheck source=../scripts/endpoints.sh
. "$root/scripts/endpoints.sh"

# expect WHAT ACTUAL EXPECTED
expect() {
    if [ "$2" = "$3" ]; then
        echo "ok: $1"
    else
        fail "$1: '$2', not '$3'"
    fi
}

# The shipped files, as the scripts read them.
expect "config.server's endpoints" "$(setting_of "$root/server/config.server" Hello.Endpoints)" \
    "tcp -h 127.0.0.1 -p 10000 -t 10000"
expect "config.server.web's ws endpoint" \
    "$(endpoints_each "$(setting_of "$root/server/config.server.web" Hello.Endpoints)" | grep '^ws ')" \
    "ws -h 127.0.0.1 -p 10002 -t 10000"
locator=$(setting_of "$root/grid/config.client.grid" Ice.Default.Locator)
expect "the grid's registry port" "$(endpoint_option "${locator#*:}" -p)" 4061

# A file's last value wins, blanks around = are the file's, a longer name is another setting.
printf '%s\n' 'Hello.Endpoints=tcp -p 1' '  Hello.Endpoints = tcp -p 2' 'Hello.EndpointsX=tcp -p 3' \
    'HelloxEndpoints=tcp -p 4' >"$tmp/layer"
expect "the last value" "$(setting_of "$tmp/layer" Hello.Endpoints)" "tcp -p 2"

# ENDPOINTS | OPTION | its value | the list with -p 0
while IFS='|' read -r endpoints option value with; do
    expect "$option of '$endpoints'" "$(endpoint_option "$endpoints" "$option")" "$value"
    expect "'$endpoints' with -p 0" "$(endpoints_with "$endpoints" -p 0)" "$with"
done <<'CASES'
tcp -h 127.0.0.1 -p 10000 -t 10000|-p|10000|tcp -h 127.0.0.1 -p 0 -t 10000
tcp -h 127.0.0.1 -p 10000 -t 10000|-h|127.0.0.1|tcp -h 127.0.0.1 -p 0 -t 10000
tcp  -h   localhost -p 5:ws -h 127.0.0.1 -p 6|-h|localhost|tcp -h localhost -p 0:ws -h 127.0.0.1 -p 0
tcp -h "::1" -p 10000:ssl -p 10001|-p|10000|tcp -h "::1" -p 0:ssl -p 0
tcp -h "::1" -p 10000|-h|"::1"|tcp -h "::1" -p 0
tcp -h 127.0.0.1|-p||tcp -h 127.0.0.1
ws -h 127.0.0.1 -p 10002 -t 10000|-t|10000|ws -h 127.0.0.1 -p 0 -t 10000
CASES

expect "each endpoint, an IPv6 host kept whole" "$(endpoints_each 'tcp -h "::1" -p 1 : ws -p 2' | tr '\n' '/')" \
    'tcp -h "::1" -p 1/ws -p 2/'

finish "the scripts' reading of endpoints"
