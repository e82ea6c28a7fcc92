#!/usr/bin/env bash
# Builds Kestov and runs every test. Usage: tests/run_tests.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."

# The browser renders the inspector's page in one of the tests.
bash tools/install_deps.sh chromium
build=${1:-build/test}
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300

# The Windows side: kestov.dll cross-built with MinGW-w64, tested under Wine.
bash tests/run_windows_tests.sh
