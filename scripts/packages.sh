# Sourced by the project's scripts: installs the Debian packages the build needs.

# The packages every build needs.
# libbz2-dev: the server's refusal of compressed requests and the benchmark's compressed requests.
GREETING_PACKAGES="cmake g++ make libzeroc-ice-dev zeroc-ice-compilers libgtest-dev libtcmalloc-minimal4 libbz2-dev openssl"

# What the benchmarks need besides: gnuplot draws the chart.
BENCH_PACKAGES="gnuplot-nox"

# The grid deployment: the registry and node, and the administration tool.
GRID_PACKAGES="zeroc-icegrid zeroc-ice-utils"

# Building the Debian package: dpkg-shlibdeps finds its dependencies, file
# tells CPack which files are programs.
PACKAGE_PACKAGES="dpkg-dev file"

# Checking the service unit (systemd-analyze verify); the check is skipped
# where it cannot be had.
UNIT_PACKAGES="systemd"

# The grid on simulated hosts: network namespaces, and a cut link's filter.
HOSTS_PACKAGES="iproute2 nftables"

# ensure_packages PACKAGE...: installs those that are missing, with apt-get
# as root; otherwise prints the sudo line and exits.
ensure_packages() {
    local missing=()
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages: ${missing[*]}" >&2
        echo "Install them with:" >&2
        echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}" >/dev/null
}

# configure_project DIR BUILD_TYPE [CMAKE_ARGS...]: configures the project in DIR.
configure_project() {
    local dir=$1 type=$2
    shift 2
    cmake -S "$GREETING_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
}

# build_project DIR BUILD_TYPE [CMAKE_ARGS...]: configures and builds the whole project in DIR.
build_project() {
    configure_project "$@"
    cmake --build "$1" -j"$(nproc)"
}
