#!/usr/bin/env bash
# Replays every committed regression input, then runs each fuzzer for the
# given time from seeds written by a real capture. A crash fails the run and
# leaves its input in <build folder>/artifacts, to be committed under
# fuzz/regressions/<fuzzer>/ once fixed.
# Usage: fuzz/run_fuzzers.sh <fuzz build folder> [seconds per fuzzer]
set -euo pipefail
cd "$(dirname "$0")/.."

build=$1
seconds=${2:-60}
# The platform library and the fuzzers share clang's shared ASan runtime,
# which need not come first in the list of loaded libraries.
export ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fuzzers=(trace_file_fuzzer merged_files_fuzzer dispatcher_fuzzer ring_page_fuzzer tracefs_format_fuzzer
         kernel_images_fuzzer mapping_lookup_fuzzer kernel_page_fuzzer proc_threads_fuzzer)
# The inspector's readers, when the inspector is built.
for fuzzer in report_parser_fuzzer thread_names_fuzzer report_names_fuzzer schedule_file_fuzzer; do
  [ -x "$build/$fuzzer" ] && fuzzers+=("$fuzzer")
done

corpus="$build/corpus"
rm -rf "$corpus/seeds"
"$build/seed_writer" "$corpus/seeds"
mkdir -p "$build/artifacts"

# Regression inputs first, each fuzzer on its own; then the fuzzers side by
# side, one process each, for the same time.
for fuzzer in "${fuzzers[@]}"; do
  regressions=(fuzz/regressions/"$fuzzer"/*)
  if [ -e "${regressions[0]}" ]; then
    echo "-- $fuzzer: ${#regressions[@]} regression inputs"
    "$build/$fuzzer" -runs=1 "${regressions[@]}" >"$build/$fuzzer.replay.log" 2>&1 ||
      { tail -n 40 "$build/$fuzzer.replay.log"; echo "regression input fails: $fuzzer"; exit 1; }
  fi
done
[ "$seconds" -gt 0 ] || exit 0

declare -A pids
for fuzzer in "${fuzzers[@]}"; do
  mkdir -p "$corpus/$fuzzer"
  # Seeds that a capture of the real kernel wrote are kept in fuzz/seeds/.
  seeds=("$corpus/seeds/$fuzzer")
  [ -d "fuzz/seeds/$fuzzer" ] && seeds+=("fuzz/seeds/$fuzzer")
  "$build/$fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=200000 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$fuzzer-" \
    "$corpus/$fuzzer" "${seeds[@]}" >"$build/$fuzzer.log" 2>&1 &
  pids[$fuzzer]=$!
done

total_runs=0
total_cpu=0
failed=0
for fuzzer in "${fuzzers[@]}"; do
  log="$build/$fuzzer.log"
  if ! wait "${pids[$fuzzer]}"; then
    tail -n 60 "$log"
    echo "fuzzer found a fault: $fuzzer (input in $build/artifacts)"
    failed=1
    continue
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  elapsed=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
  elapsed=${elapsed:-$seconds}
  echo "-- $fuzzer: ${runs:-0} executions in ${elapsed} s, corpus $(ls "$corpus/$fuzzer" | wc -l) inputs, no fault"
  total_runs=$(( total_runs + ${runs:-0} ))
  total_cpu=$(( total_cpu + elapsed ))
done
[ "$failed" -eq 0 ] || exit 1
echo "fuzzing: ${total_runs} executions, $(( total_cpu / 60 )) CPU-minutes $(( total_cpu % 60 )) s"
