# shellcheck shell=bash
# Sourced by the project's scripts: the programs' configuration files read as
# the programs read them, one setting's value and the endpoints in it. An
# endpoint list is written as the middleware writes it: endpoints separated by
# colons outside quotes (an IPv6 host is quoted), each a transport and its
# options (-h HOST, -p PORT, -t MS).

# setting_of FILE NAME: the value of the setting NAME (written out, such as
# Hello.Endpoints) in FILE, the last where it is set more than once.
setting_of() {
    local name=${2//./\\.}
    sed -n "s/^[[:space:]]*${name}[[:space:]]*=[[:space:]]*//p" "$1" | tail -n 1
}

# endpoints_each ENDPOINTS: each endpoint of the list on a line of its own,
# without the blanks around it. For a proxy, give what follows its identity
# (${proxy#*:}).
endpoints_each() {
    local text=$1 each='' quoted='' c i
    for ((i = 0; i < ${#text}; i++)); do
        c=${text:i:1}
        if [ "$c" = '"' ]; then
            if [ -n "$quoted" ]; then quoted=; else quoted=1; fi
        fi
        if [ "$c" = : ] && [ -z "$quoted" ]; then
            _endpoint_trimmed "$each"
            each=
        else
            each+=$c
        fi
    done
    _endpoint_trimmed "$each"
}

# endpoint_option ENDPOINT OPTION: the value that OPTION (-h, -p, -t) has in
# the first endpoint of ENDPOINTS, or nothing where it has none. A quoted
# host is given with its quotes.
endpoint_option() {
    local first words i
    first=$(endpoints_each "$1" | head -n 1)
    read -r -a words <<<"$first"
    for ((i = 0; i + 1 < ${#words[@]}; i++)); do
        if [ "${words[i]}" = "$2" ]; then
            printf '%s\n' "${words[i + 1]}"
            return 0
        fi
    done
}

# endpoints_with ENDPOINTS OPTION VALUE: the list with OPTION's value VALUE in
# every endpoint that has OPTION.
endpoints_with() {
    local each words i list='' separator=''
    while IFS= read -r each; do
        read -r -a words <<<"$each"
        for ((i = 0; i + 1 < ${#words[@]}; i++)); do
            [ "${words[i]}" != "$2" ] || words[i + 1]=$3
        done
        list+="$separator${words[*]}"
        separator=:
    done < <(endpoints_each "$1")
    printf '%s\n' "$list"
}

_endpoint_trimmed() {
    local text=$1
    text=${text#"${text%%[![:space:]]*}"}
    text=${text%"${text##*[![:space:]]}"}
    printf '%s\n' "$text"
}
