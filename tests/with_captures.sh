#!/usr/bin/env bash
# Runs a command while two other Kestov captures run on the machine: two demo
# hosts, each in a network namespace of its own (the kernel logger's lock is
# one per namespace), each capturing the real kernel through a tracefs
# instance of its own, again and again until the command ends. Needs root (as
# kernel tracing and unshare do) and a build with bin/demo_host.
#
# Usage: tests/with_captures.sh BUILD_DIR COMMAND [ARG ...]
#   KESTOV_LOAD_CAPTURES   how many captures (default 2)
#   KESTOV_LOAD_SECONDS    length of each capture (default 60)
#   KESTOV_LOAD_KINDS      the demo host's --load (default disk,net)
#   KESTOV_LOAD_CPUS       a taskset list for the captures (default: every processor)
# For instance, the suite on 2 processors with the two captures there too:
#   KESTOV_LOAD_CPUS=0,1 bash tests/with_captures.sh build \
#     taskset -c 0,1 unshare -n -- bash tests/run_tests.sh build
set -uo pipefail
source "$(dirname "$0")/usage.sh" "$@"
cd "$(dirname "$0")/.."

build=${1:?usage: tests/with_captures.sh BUILD_DIR COMMAND [ARG ...]}
shift
[ $# -gt 0 ] || { echo "with_captures: no command given" >&2; exit 2; }
count=${KESTOV_LOAD_CAPTURES:-2}
seconds=${KESTOV_LOAD_SECONDS:-60}
kinds=${KESTOV_LOAD_KINDS:-disk,net}
pin=()
[ -z "${KESTOV_LOAD_CPUS:-}" ] || pin=(taskset -c "$KESTOV_LOAD_CPUS")

# The hosts run from copies of their own, so that the command may rebuild
# the build folder meanwhile, and each keeps its reports and trace files in
# its own folder.
root="$(cd "$build" && pwd)/load-captures"
rm -rf "$root"
for ((i = 1; i <= count; ++i)); do
  dir="$root/$i"
  mkdir -p "$dir/tmp"
  cp "$build/bin/demo_host" "$build"/bin/libkestov.so* "$build"/bin/libkestov_platform.so* "$dir/" || exit 1
done

# One capture after another in a loop; a report that holds no kernel event
# is counted, as it shows a capture that could not trace the kernel.
# Ended by SIGTERM, a loop stops its host with SIGINT (the host then stops
# and reports as usual) and waits for it.
capture_loop() {
  local dir=$1 n=0 host=
  trap '[ -z "$host" ] || kill -INT "$host" 2>/dev/null; wait; exit 0' TERM
  while :; do
    n=$((n + 1))
    TMP="$dir/tmp" "${pin[@]}" unshare -n -- "$dir/demo_host" --seconds "$seconds" --load "$kinds" \
      >"$dir/last.log" 2>&1 </dev/null &
    host=$!
    wait "$host"
    if grep -q 'kernel events cover' "$dir/last.log"; then
      echo "capture $n: kernel traced" >>"$dir/captures.log"
    else
      echo "capture $n: no kernel events" >>"$dir/captures.log"
      cp "$dir/last.log" "$dir/untraced-$n.log"
    fi
    rm -f "$dir"/MarlowenKestov/*
  done
}

loops=()
cleanup() {
  local pid
  for pid in "${loops[@]}"; do
    kill "$pid" 2>/dev/null
  done
  wait
}
trap cleanup EXIT
trap 'exit 130' INT TERM
for ((i = 1; i <= count; ++i)); do
  capture_loop "$root/$i" &
  loops+=($!)
done
echo "with_captures: $count captures of $seconds s (--load $kinds${KESTOV_LOAD_CPUS:+, processors $KESTOV_LOAD_CPUS}) in $root"

"$@"
status=$?
for ((i = 1; i <= count; ++i)); do
  traced=$(cat "$root/$i/captures.log" 2>/dev/null | grep -c 'kernel traced')
  untraced=$(cat "$root/$i/captures.log" 2>/dev/null | grep -c 'no kernel events')
  echo "with_captures: capture host $i: $traced captures traced the kernel, $untraced did not (the last one, cut short, not counted)"
done
exit $status
