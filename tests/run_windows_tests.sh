#!/usr/bin/env bash
# Builds kestov.dll and its tests for 64-bit Windows with MinGW-w64 and runs
# them under Wine, in a Wine prefix of the build's own.
# Usage: tests/run_windows_tests.sh [build folder]   (default build/windows)
set -euo pipefail
source "$(dirname "$0")/usage.sh" "$@"
cd "$(dirname "$0")/.."

# The posix thread model's compilers (see cmake/mingw-w64-x86_64.cmake),
# Wine, and GoogleTest's sources to build for Windows.
bash tools/install_deps.sh g++-mingw-w64-x86-64-posix wine64 googletest
build=${1:-build/windows}
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B "$build" --toolchain cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTOV_BUILD_BENCH=OFF
cmake --build "$build" -j "$jobs"

wine=$(sed -n 's/^KESTOV_WINE:FILEPATH=//p' "$build/CMakeCache.txt")
prefix=$(sed -n 's/^KESTOV_WINE_PREFIX:PATH=//p' "$build/CMakeCache.txt")
if [ -z "$wine" ] || [ ! -x "$wine" ]; then
  echo "run_windows_tests: no wine64 found by the toolchain" >&2
  exit 1
fi
export WINEPREFIX="$prefix" WINEDEBUG=-all
# No Mono or Gecko for this prefix: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/system.reg" ]; then
  echo "Making the Wine prefix $prefix"
  if ! "$wine" wineboot -i </dev/null >"$build/wineboot.log" 2>&1; then
    cat "$build/wineboot.log" >&2
    exit 1
  fi
fi

# One Wine server for the whole run, so each test program starts quickly;
# it ends with the run. A server of this private prefix that is still up
# (after wineboot, or from an interrupted run) is ended first.
wineserver="$(dirname "$wine")/wineserver"
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
"$wineserver" -k 2>/dev/null || true
trap '"$wineserver" -k 2>/dev/null || true' EXIT
"$wineserver" -p
# Start the session's Wine services now, apart from the output of the tests:
# started by a test program they would keep its output pipe open, and ctest
# would wait for them.
"$wine" wineboot </dev/null >/dev/null 2>&1

ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
