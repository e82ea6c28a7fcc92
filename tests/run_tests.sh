#!/usr/bin/env bash
# Builds Kestov and runs every test. Usage: tests/run_tests.sh [build folder]
set -euo pipefail
source "$(dirname "$0")/usage.sh" "$@"
cd "$(dirname "$0")/.."
source tests/stages.sh

# The browser renders the inspector's page in one of the tests; the monitor's
# tests start a jackd and a headless PipeWire of their own.
bash tools/install_deps.sh chromium lintian jackd2 pipewire pipewire-bin pipewire-jack libspa-0.2-modules
build=${1:-build/test}
jobs=$(nproc 2>/dev/null || echo 2)

stage "Build ($jobs jobs)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs"
stage "Tests"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300

# The Windows side: kestov.dll cross-built with MinGW-w64, tested under Wine.
stage "Windows build under Wine"
bash tests/run_windows_tests.sh "$build/windows"

# Sanitizers (ASan+UBSan, TSan), the fuzzers for a bounded time and the load
# test at length. KESTOV_FUZZ_SECONDS sets the time per fuzzer (default 60);
# KESTOV_ROBUSTNESS=0 leaves this stage out of a quick local run.
if [ "${KESTOV_ROBUSTNESS:-1}" != 0 ]; then
  stage ""
  KESTOV_PLAIN_BUILD="$build" KESTOV_ROBUST_BUILD="${KESTOV_ROBUST_BUILD:-$build/robustness}" \
    bash tests/robustness.sh "${KESTOV_FUZZ_SECONDS:-60}"
fi
stage ""
echo "== all stages: $SECONDS s"
