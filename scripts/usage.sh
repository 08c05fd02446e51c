# shellcheck shell=bash
# Sourced by the project's scripts: one answer to --help, and one refusal of
# an argument a script does not take, both before the script does anything.
#
# A script's help is its header comment (the lines after #! up to the first
# line that is no comment); its usage is the header's first block of lines
# indented "#   " (the forms of its command line, with their notes).

# show_help: the script's help on standard output; ends the script with 0.
show_help() {
    _header "$0" | sed -E 's/^# ?//'
    exit 0
}

# refuse PROBLEM: PROBLEM (such as "unknown argument 'x'") and the script's
# usage on standard error; ends the script with 2.
refuse() {
    {
        echo "$0: $1"
        _header "$0" | sed -n '/^#   /,$p' | sed -n '/^#   /!q; s/^#   //p' |
            sed '1s/^/usage: /; 2,$s/^/       /'
        echo "($0 --help says more)"
    } >&2
    exit 2
}

# _header FILE: FILE's header comment, its #! line left out.
_header() {
    sed -n '1{/^#!/d}; /^#/!q; p' "$1"
}
