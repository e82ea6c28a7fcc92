#!/usr/bin/env bash
# Crash, hang and leak hunting: the whole test suite under ASan+UBSan and
# under TSan, the libFuzzer fuzzers for every reader of outside bytes (with
# their committed regression inputs replayed first), then the robustness
# tests (faults, corruption, load, hostile paths) of the sanitized builds.
#
# Usage: tests/robustness.sh [fuzz-seconds-per-fuzzer]   (default 60)
# KESTOV_ROBUST_BUILD names the build folder (default build/robustness).
set -euo pipefail
source "$(dirname "$0")/usage.sh" "$@"
cd "$(dirname "$0")/.."
source tests/stages.sh

fuzz_seconds=${1:-60}
soak_seconds=${KESTOV_SOAK_SECONDS:-60}
root=${KESTOV_ROBUST_BUILD:-build/robustness}
jobs=$(nproc 2>/dev/null || echo 2)

# clang for libFuzzer and its runtime; g++ builds the suite, as its
# sanitizer runtimes are shared libraries that the test programs' shared
# objects (linked with --no-undefined) resolve against.
bash tools/install_deps.sh clang libclang-rt-14-dev

sanitized_suite() {
  local name=$1 flags=$2
  local dir="$root/$name"
  cmake -S . -B "$dir" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
    -DKESTOV_BUILD_BENCH=OFF -DKESTOV_SANITIZED=ON >/dev/null
  cmake --build "$dir" -j "$jobs" >/dev/null
  stage "$name: the suite"
  # KESTOV_SANITIZED leaves out the programs that replace malloc; the
  # packaging tests check the plain build's installed files and packages,
  # and the browser page is the inspector's, not the library's. EtwFork's
  # child, forked from a threaded parent, hangs inside the ASan runtime
  # (seen with gcc 12): it runs in the plain build only.
  if ! ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 \
      -E '^(package_|kestov_header_c|inspect_page_in_browser|EtwFork)' >"$dir/ctest.log" 2>&1; then
    # head may close the pipe early: the failure is what this stage reports.
    grep -E -A60 'The following tests FAILED|\*\*\*Failed|ERROR: .*Sanitizer|WARNING: ThreadSanitizer' "$dir/ctest.log" | head -n 200 || true
    echo "$name suite failed (whole log: $dir/ctest.log)"
    exit 1
  fi
  grep -E 'tests passed|Total Test time' "$dir/ctest.log"
}

stage "ASan+UBSan: build"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# gcc's maybe-uninitialized analysis misfires on std::function under ASan.
sanitized_suite asan "-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -O1 -Wno-maybe-uninitialized"

stage "TSan: build"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
sanitized_suite tsan "-fsanitize=thread -O1"

stage "libFuzzer: build, regression inputs, then ${fuzz_seconds} s per fuzzer"
fuzz_dir="$root/fuzz"
cmake -S fuzz -B "$fuzz_dir" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$fuzz_dir" -j "$jobs" --target kestov_fuzzers >/dev/null
bash fuzz/run_fuzzers.sh "$fuzz_dir/bin" "$fuzz_seconds"

# The load test at length on the plain build (the suites above run it for
# 20 s each): markers from 8 threads, naming from 300, Start/Stop/Diagnose
# cycles in a loop. KESTOV_SOAK_SECONDS sets its length (default 60).
plain=${KESTOV_PLAIN_BUILD:-build/test}
if [ -x "$plain/bin/robustness_tests" ]; then
  stage "Load: ${soak_seconds} s on $plain"
  KESTOV_SOAK_SECONDS=$soak_seconds KESTOV_KERNEL_SOURCE=injected \
    "$plain/bin/robustness_tests" --gtest_filter='Load.*' --gtest_brief=1 | grep -E 'survived|FAILED|PASSED'
else
  echo "== Load: no plain build at $plain (tests/run_tests.sh makes one); skipped"
fi
stage ""
