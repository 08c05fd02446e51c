# shellcheck shell=bash
# Sourced by the project's scripts: configures and builds the project.

_build_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# configure_project DIR BUILD_TYPE [CMAKE_ARGS...]: configures the project in
# DIR. On a terminal one line shows what CMake is doing (the first time it
# looks for the compiler, the middleware and the tools for a while); its
# errors and warnings show as they come.
configure_project() {
    local dir=$1 type=$2
    shift 2
    cmake -S "$_build_root" -B "$dir" -DCMAKE_BUILD_TYPE="$type" "$@" | _configure_progress
}

# _configure_progress: cmake's lines in, the latest as one line on a
# terminal ("  configuring: Looking for pthread_create"), none elsewhere.
_configure_progress() {
    local line shown=''
    while IFS= read -r line; do
        [ -t 2 ] || continue
        line=${line#-- }
        printf '\r\033[K  configuring: %s' "${line:0:70}" >&2
        shown=1
    done
    [ -z "$shown" ] || printf '\r\033[K' >&2
}

# build_project DIR BUILD_TYPE [CMAKE_ARGS...]: configures and builds the whole project in DIR.
build_project() {
    configure_project "$@"
    cmake --build "$1" -j"$(nproc)"
}

# suite_tree SANITIZER: the tree of the normal build (SANITIZER empty) or of
# a sanitizer's (address, thread).
suite_tree() {
    case $1 in
        "") echo "$_build_root/build" ;;
        address) echo "$_build_root/build-asan" ;;
        thread) echo "$_build_root/build-tsan" ;;
    esac
}

# build_suite SANITIZER: builds the whole project and its tests in suite_tree's tree.
build_suite() {
    build_project "$(suite_tree "$1")" RelWithDebInfo -DGREETING_SANITIZE="$1"
}

# build_targets DIR WHAT TARGET...: configures DIR (RelWithDebInfo) and builds
# the targets, saying on standard error that it builds WHAT and, the first
# time in DIR, about how long that takes. On a terminal one line shows the
# build's progress; the compiler's own lines (errors, warnings) show as they
# come.
build_targets() {
    local dir=$1 what=$2
    shift 2
    if [ -f "$dir/CMakeCache.txt" ]; then
        echo "Building $what in $dir ..." >&2
    else
        # Measured on 15 cores: configuring 16 s, the two programs 11 s (40 s of processor time).
        echo "Building $what in $dir for the first time: about $((25 + 40 / $(nproc))) s on $(nproc) cores; later runs build only what changed ..." >&2
    fi
    configure_project "$dir" RelWithDebInfo
    cmake --build "$dir" -j"$(nproc)" --target "$@" | _build_progress
}

# _build_progress: cmake's lines in, its progress ("[ 42%]") as one line on a
# terminal, every other line passed on to standard error.
_build_progress() {
    local line shown='' done=0
    while IFS= read -r line; do
        if [[ $line =~ ^\[\ *([0-9]+)%\] ]]; then
            # Parallel jobs report out of order: the line only goes up.
            if [ -t 2 ] && [ "${BASH_REMATCH[1]}" -gt "$done" ]; then
                done=${BASH_REMATCH[1]}
                printf '\r  %3d%% built' "$done" >&2
                shown=1
            fi
        else
            [ -z "$shown" ] || { printf '\n' >&2; shown=; }
            printf '%s\n' "$line" >&2
        fi
    done
    [ -z "$shown" ] || printf '\r\033[K' >&2
}
