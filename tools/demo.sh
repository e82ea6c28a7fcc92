#!/usr/bin/env bash
# Builds Kestov and runs the demo host. Arguments go to the demo host
# (see: bash tools/demo.sh --help).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install_deps.sh
build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTOV_BUILD_TESTS=OFF -DKESTOV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target demo_host kestov
exec "$build/bin/demo_host" "$@"
