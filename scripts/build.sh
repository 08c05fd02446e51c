# shellcheck shell=bash
# Sourced by the project's scripts: configures and builds the project.

_build_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# configure_project DIR BUILD_TYPE [CMAKE_ARGS...]: configures the project in DIR.
configure_project() {
    local dir=$1 type=$2
    shift 2
    cmake -S "$_build_root" -B "$dir" -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
}

# build_project DIR BUILD_TYPE [CMAKE_ARGS...]: configures and builds the whole project in DIR.
build_project() {
    configure_project "$@"
    cmake --build "$1" -j"$(nproc)"
}
