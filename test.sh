#!/usr/bin/env bash
# Builds the project and runs every test.
set -euo pipefail
GREETING_ROOT=$(cd "$(dirname "$0")" && pwd)
. "$GREETING_ROOT/scripts/packages.sh"

ensure_packages $GREETING_PACKAGES $BENCH_PACKAGES
build_project "$GREETING_ROOT/build" RelWithDebInfo
cd "$GREETING_ROOT/build"
ctest --output-on-failure -j"$(nproc)"
