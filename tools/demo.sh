#!/usr/bin/env bash
# Builds Kestov, its inspector and the demo host, runs the demo host, then
# prints the two commands that read its report. Arguments go to the demo
# host (see: bash tools/demo.sh --help).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install_deps.sh
build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTOV_BUILD_TESTS=OFF -DKESTOV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target demo_host kestov kestov-inspect >/dev/null
for argument in "$@"; do
  case $argument in
    -h|--help|--version) exec "$build/bin/demo_host" "$@" ;;
  esac
done

folder=$build/bin/MarlowenKestov
before=$(ls -t "$folder"/Kestov_*.txt 2>/dev/null | head -1 || true)
status=0
"$build/bin/demo_host" "$@" || status=$?
report=$(ls -t "$folder"/Kestov_*.txt 2>/dev/null | head -1 || true)
if [ $status -ne 0 ] || [ -z "$report" ] || [ "$report" = "$before" ]; then
  exit $(( status == 0 ? 1 : status ))
fi
cat <<EOF

Next, the verdict in the terminal, then the page with its charts:

    $build/bin/kestov-inspect $report
    $build/bin/kestov-inspect --format html -o report.html $report
EOF
