# shellcheck shell=bash
# Sourced by the project's scripts: the Debian packages the project needs, in
# groups, and the functions that install them. The lists are read by the
# scripts that source this file.
# shellcheck disable=SC2034

# The packages every build needs.
# pkg-config finds libsystemd (readiness for the service manager),
# libmicrohttpd (the metrics page) and prometheus-cpp's core (the page's text
# format). libbz2-dev: the server's refusal of
# compressed requests and the benchmark's compressed requests.
GREETING_PACKAGES="cmake g++ make pkg-config libzeroc-ice-dev zeroc-ice-compilers libgtest-dev libtcmalloc-minimal4 libbz2-dev openssl libsystemd-dev libmicrohttpd-dev prometheus-cpp-dev"

# What the benchmarks need besides: gnuplot draws the chart; gRPC C++ is the
# peer that the many-callers and full-greeting figures are held against.
BENCH_PACKAGES="gnuplot-nox libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler"

# The grid deployment: the registry and node, and the administration tool.
GRID_PACKAGES="zeroc-icegrid zeroc-ice-utils"

# Building the Debian package: dpkg-shlibdeps finds its dependencies, file
# tells CPack which files are programs.
PACKAGE_PACKAGES="dpkg-dev file"

# Checking the service unit (systemd-analyze verify), the package (lintian),
# the metrics page's format (promtool, in prometheus) and the shell scripts
# (shellcheck); each check is skipped where it cannot be had.
UNIT_PACKAGES="systemd"
LINT_PACKAGES="lintian prometheus shellcheck"

# The grid on simulated hosts: network namespaces and a slow link's rate (tc), a cut or
# lossy link's filter, and the switch and wire that delay a slow link's packets.
HOSTS_PACKAGES="iproute2 nftables vde2"

# The web page: npm installs its JavaScript runtime (node's own npm, where
# one is on PATH, will do) and python3 serves it; its test drives headless
# Chromium.
WEB_PACKAGES="npm python3"
BROWSER_PACKAGES="chromium chromium-driver python3-selenium"

# browser_python: a Python that has Selenium (Debian's python3-selenium is
# for Debian's own Python, which another python3 on PATH may hide).
browser_python() {
    local p
    for p in /usr/bin/python3 python3; do
        if command -v "$p" >/dev/null && "$p" -c 'import selenium' 2>/dev/null; then
            echo "$p"
            return 0
        fi
    done
    echo python3
}

# ensure_commands COMMAND...: installs the package of each missing command
# (its package is named as the command here).
ensure_commands() {
    local c
    for c in "$@"; do
        command -v "$c" >/dev/null || ensure_packages "$c"
    done
}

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

# ensure_test_packages: what the tests need; each group that cannot be had
# skips its tests, and says so.
ensure_test_packages() {
    ensure_packages $GREETING_PACKAGES $BENCH_PACKAGES $PACKAGE_PACKAGES
    (ensure_packages $GRID_PACKAGES) || echo "note: the grid packages ($GRID_PACKAGES) are missing; the grid tests will be skipped" >&2
    (ensure_packages $UNIT_PACKAGES) || echo "note: $UNIT_PACKAGES is missing; the service unit will not be verified" >&2
    (ensure_packages $LINT_PACKAGES) || echo "note: $LINT_PACKAGES missing; the package, the metrics' format and the scripts will not be linted" >&2
    (ensure_commands $WEB_PACKAGES) || echo "note: npm or python3 is missing; the web page will not be built, and its tests are skipped" >&2
    (ensure_packages $BROWSER_PACKAGES) || echo "note: the browser's packages ($BROWSER_PACKAGES) are missing; the web page's test will be skipped" >&2
    (ensure_packages $HOSTS_PACKAGES) || echo "note: the simulated hosts' packages ($HOSTS_PACKAGES) are missing; their tests will be skipped" >&2
}
