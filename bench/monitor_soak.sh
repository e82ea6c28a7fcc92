#!/usr/bin/env bash
# A soak of kestov-monitor as a user leaves it running: a jackd of its own
# (dummy backend, 256 frames at 48000 Hz, real time), the monitor attached
# with --keep and --max-size, and a culprit every 30 to 60 s: a process at a
# higher real-time priority on the processor of the monitor's process
# thread, spinning 30 ms. Every 10 s it samples the CPU time of the monitor
# and of jackd, the monitor's resident and private memory, and the report
# folder's bytes; at the end it checks that every dropout is in the journal
# and says whether memory stayed flat after the first reports.
#   bench/monitor_soak.sh [BUILD_BIN] [SECONDS]   (default build/bin, 600)
# Needs root (or rtprio and tracefs rights), jackd and python3. Output: a
# table of samples and a summary, also under $SOAK_DIR (default a new
# folder in /tmp).
set -euo pipefail
bin=$(cd "${1:-build/bin}" && pwd)
seconds=${2:-600}
work=${SOAK_DIR:-$(mktemp -d /tmp/kestov-soak.XXXXXX)}
name=kestov-soak-$$
mkdir -p "$work/bin"
cp "$bin/kestov-monitor" "$work/bin/"
ln -sf "$bin/libkestov.so" "$work/bin/libkestov.so"
folder=$work/bin/MarlowenKestov
max_size=100M

cleanup() {
  [ -n "${monitor_pid:-}" ] && kill -INT "$monitor_pid" 2>/dev/null && wait "$monitor_pid" 2>/dev/null || true
  [ -n "${jackd_pid:-}" ] && kill "$jackd_pid" 2>/dev/null && wait "$jackd_pid" 2>/dev/null || true
}
trap cleanup EXIT

jackd -n "$name" -R -P 70 -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
jackd_pid=$!
for _ in $(seq 50); do
  "$work/bin/kestov-monitor" -s "$name" --seconds 0.1 >/dev/null 2>&1 && break
  sleep 0.2
done
"$work/bin/kestov-monitor" -s "$name" --after 2 --keep 5 --max-size "$max_size" --json \
  >"$work/verdicts.jsonl" 2>"$work/monitor.log" &
monitor_pid=$!
tid=
for _ in $(seq 100); do
  tid=$(grep -o 'process thread tid [0-9]*' "$work/monitor.log" | grep -o '[0-9]*$' || true)
  [ -n "$tid" ] && break
  sleep 0.1
done
[ -n "$tid" ] || { echo "the monitor did not start:"; cat "$work/monitor.log"; exit 1; }
cpu=$(( $(nproc) - 1 ))
taskset -p -c "$cpu" "$tid" >/dev/null

cpu_seconds() {  # utime + stime of a process, in seconds
  awk -v hz="$(getconf CLK_TCK)" '{sub(/.*\) /, ""); print ($12 + $13) / hz}' "/proc/$1/stat"
}
memory_kb() {  # resident and private kB
  awk '/^Rss:/ {r = $2} /^Private_(Clean|Dirty):/ {p += $2} END {print r, p}' "/proc/$1/smaps_rollup"
}

samples=$work/samples.txt
printf '%6s %10s %10s %9s %9s %10s %8s\n' seconds monitor_cpu jackd_cpu rss_kb private_kb folder_b culprits >"$samples"
start=$(date +%s)
next_culprit=$(( start + 30 + RANDOM % 31 ))
culprits=0
while :; do
  now=$(date +%s)
  elapsed=$(( now - start ))
  [ "$elapsed" -ge "$seconds" ] && break
  if [ "$now" -ge "$next_culprit" ]; then
    python3 -c "
import os, time
os.sched_setaffinity(0, {$cpu})
os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(95))
t = time.monotonic() + 0.03
while time.monotonic() < t: pass"
    culprits=$(( culprits + 1 ))
    next_culprit=$(( now + 30 + RANDOM % 31 ))
  fi
  if [ $(( elapsed % 10 )) -eq 0 ] && [ "$elapsed" != "${last_sample:-}" ]; then
    last_sample=$elapsed
    read -r rss private < <(memory_kb "$monitor_pid")
    bytes=$(du -sb "$folder" 2>/dev/null | cut -f1)
    printf '%6d %10.2f %10.2f %9d %9d %10d %8d\n' "$elapsed" "$(cpu_seconds "$monitor_pid")" \
      "$(cpu_seconds "$jackd_pid")" "$rss" "$private" "${bytes:-0}" "$culprits" >>"$samples"
  fi
  sleep 0.5
done
kill -INT "$monitor_pid"
wait "$monitor_pid" || true
monitor_pid=
cat "$samples"
tail -1 "$work/monitor.log"

# Every dropout journaled, in a report or said to be in none.
journal=$folder/dropouts.jsonl
found=$(grep -c '"dropout"' "$journal" || true)
in_report=$(grep -c '"report":"Kestov_' "$journal" || true)
unlisted=$(grep -c '"report":"",' "$journal" || true)
# Memory after the first two reports against the end; CPU per second.
awk -v found="$found" -v in_report="$in_report" -v unlisted="$unlisted" -v culprits="$culprits" \
    -v max="$(numfmt --from=iec "$max_size")" '
  NR == 1 { next }
  { t[NR] = $1; mc[NR] = $2; jc[NR] = $3; rss[NR] = $4; priv[NR] = $5; disk[NR] = $6; n = NR
    if ($6 > maxdisk) maxdisk = $6 }
  END {
    settle = 0
    for (i = 2; i <= n; i++) if (t[i] >= 120) { settle = i; break }
    if (settle == 0) settle = 2
    printf "culprits %d, dropouts journaled %d (in a report %d, in none %d)\n", culprits, found, in_report, unlisted
    printf "resident %d kB at %d s, %d kB at %d s (%+.1f%%); private %d kB -> %d kB\n", rss[settle], t[settle],
           rss[n], t[n], 100 * (rss[n] - rss[settle]) / rss[settle], priv[settle], priv[n]
    printf "largest folder %.1f MB (--max-size %.1f MB)\n", maxdisk / 1e6, max / 1e6
    printf "CPU per second: monitor %.4f s, jackd %.4f s\n", (mc[n] - mc[2]) / (t[n] - t[2]), (jc[n] - jc[2]) / (t[n] - t[2])
  }' "$samples" | tee "$work/summary.txt"
echo "files in $work"
