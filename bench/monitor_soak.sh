#!/usr/bin/env bash
# A soak of kestov-monitor as a user leaves it running: a jackd of its own
# (dummy backend, 256 frames at 48000 Hz, real time), the monitor attached
# with --keep and --max-size, and a culprit every 30 to 60 s: a process at a
# higher real-time priority on the processor of the monitor's process
# thread, spinning 30 ms. Every 10 s it samples the CPU time of the monitor
# and of jackd, the monitor's resident and private memory, and the report
# folder's bytes; at the end it checks that every dropout is in the journal
# and says whether memory stayed flat after the first reports.
#   bench/monitor_soak.sh [--on monitor|server] [--pipewire] [BUILD_BIN] [SECONDS]
#   (default: on the monitor's thread, under jackd, build/bin, 600)
# --on server puts the culprit on the processor of the server's own
# real-time thread instead (jackd's, or the data loop of pipewire: the
# thread of the server's process under SCHED_FIFO or SCHED_RR with the
# highest real-time priority, /proc/PID/task/*/stat, whose name is the
# server's or data-loop.N), pinned there for the run. --pipewire starts a
# headless PipeWire of its own (tests/monitor/pipewire-headless.conf, a
# private XDG_RUNTIME_DIR) instead of jackd, which the monitor joins as a
# native client. The culprit is a thread named ksv-culprit at SCHED_FIFO 95
# (or one above the server's thread), every SOAK_EVERY s (default "30 60",
# the least and the most) spinning SOAK_SPIN_MS ms (default "30 30"); its
# start, tid and length go to culprits.txt, and the summary says how many
# verdicts name it. The thread and the culprit share processor SOAK_CPU
# (default the last; other programs' tests often take that one too).
# The short mode: no culprit, the CPU per second while quiet of each thread
# of the monitor and of jackd, side by side, SECONDS (default 30) a run; with
# several BUILD_BINs (a build before and after a change), their runs
# alternate, ROUNDS (default 3) of each.
#   bench/monitor_soak.sh --quiet [SECONDS [ROUNDS]] BUILD_BIN...
# Needs root (or rtprio and tracefs rights), jackd and python3. Output: a
# table of samples and a summary, also under $SOAK_DIR (default a new
# folder in /tmp).
set -euo pipefail

# The short mode: quiet CPU by thread, runs of the builds given alternated.
if [ "${1:-}" = --quiet ]; then
  shift
  seconds=30 rounds=3
  [[ "${1:-}" =~ ^[0-9]+$ ]] && { seconds=$1; shift; }
  [[ "${1:-}" =~ ^[0-9]+$ ]] && { rounds=$1; shift; }
  [ $# -gt 0 ] || set -- build/bin
  work=${SOAK_DIR:-$(mktemp -d /tmp/kestov-quiet.XXXXXX)}
  mkdir -p "$work"
  # Samples both processes' threads (schedstat: ns on the processor and the
  # times each ran) each second; a second counts as quiet when the monitor
  # printed nothing in it and had no dropout pending a report (its last
  # line is no xrun line, or one older than --after and the report). The
  # library's kernel reader and writer work in step with the machine's
  # context switches, which are said too.
  cat >"$work/sample.py" <<'PY'
import glob, os, re, sys, time
monitor, jackd, seconds, log = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
def threads(pid):  # tid -> (name, ns on the processor, times it ran)
    out = {}
    for task in glob.glob(f"/proc/{pid}/task/*"):
        try:
            name = open(task + "/comm").read().strip()
            fields = open(task + "/schedstat").read().split()
            out[task.rsplit("/", 1)[1]] = (name, int(fields[0]), int(fields[2]))
        except OSError:
            pass
    return out
def log_state():
    lines = open(log, errors="replace").read().splitlines()
    return len(lines), bool(lines) and re.search(r" xrun \d+ \(", lines[-1]) is not None
def switches():  # the machine's, for how busy the kernel capture is
    return next(int(l.split()[1]) for l in open("/proc/stat") if l.startswith("ctxt "))
quiet = 0.0
changed_at = time.monotonic()
spent = {}  # (process, name) -> [ns, runs]
before = (threads(monitor), threads(jackd), log_state(), time.monotonic())
first_switches, first_at = switches(), time.monotonic()
end = time.monotonic() + seconds
while time.monotonic() < end:
    time.sleep(1)
    now = (threads(monitor), threads(jackd), log_state(), time.monotonic())
    if now[2] != before[2]:
        changed_at = now[3]
    elif not now[2][1] or now[3] - changed_at > 4:
        quiet += now[3] - before[3]
        for process, index in (("monitor", 0), ("jackd", 1)):
            for tid, (name, ns, runs) in now[index].items():
                if tid in before[index]:
                    total = spent.setdefault((process, name), [0, 0])
                    total[0] += ns - before[index][tid][1]
                    total[1] += runs - before[index][tid][2]
    before = now
machine = (switches() - first_switches) / (time.monotonic() - first_at)
def per_second(ns):
    return ns / 1e6 / quiet if quiet > 0 else float("nan")
total = {p: sum(v[0] for (q, _), v in spent.items() if q == p) for p in ("monitor", "jackd")}
parts = ", ".join(f"{name} {per_second(v[0]):.2f} ({v[1] / quiet if quiet else 0:.0f}/s)"
                  for (p, name), v in sorted(spent.items(), key=lambda i: -i[1][0]) if p == "monitor")
print(f"quiet {quiet:3.0f} of {seconds:.0f} s, machine {machine / 1000:.0f}k switches/s; ms/s: "
      f"monitor {per_second(total['monitor']):6.2f}, jackd {per_second(total['jackd']):5.2f}; "
      f"monitor by thread (ms/s, runs/s): {parts}")
PY
  for round in $(seq "$rounds"); do
    for build in "$@"; do
      bin=$(cd "$build" && pwd)
      run=$work/run-$round-$(basename "$(dirname "$bin")")-$$
      mkdir -p "$run/bin"
      cp "$bin/kestov-monitor" "$run/bin/"
      for library in "$bin"/libkestov*.so*; do ln -sf "$library" "$run/bin/"; done
      name=kestov-quiet-$$-$round
      jackd -n "$name" -R -P 70 -d dummy -r 48000 -p 256 >"$run/jackd.log" 2>&1 &
      jackd_pid=$!
      for _ in $(seq 50); do
        "$run/bin/kestov-monitor" -s "$name" --seconds 0.1 >/dev/null 2>&1 && break
        sleep 0.2
      done
      "$run/bin/kestov-monitor" -s "$name" --after 2 >"$run/monitor.log" 2>&1 &
      monitor_pid=$!
      sleep 3
      printf '%-40s ' "$build"
      python3 "$work/sample.py" "$monitor_pid" "$jackd_pid" "$seconds" "$run/monitor.log"
      kill -INT "$monitor_pid"; wait "$monitor_pid" || true
      kill "$jackd_pid"; wait "$jackd_pid" || true
      rm -rf "$run/bin/MarlowenKestov" "$run/bin/traces"
    done
  done | tee "$work/quiet.txt"
  exit 0
fi
on=monitor pipewire=
while [ $# -gt 0 ]; do
  case $1 in
    --on) on=$2; shift 2 ;;
    --pipewire) pipewire=1; shift ;;
    *) break ;;
  esac
done
[ "$on" = monitor ] || [ "$on" = server ] || { echo "--on monitor or --on server"; exit 2; }
read -r every_min every_max <<<"${SOAK_EVERY:-30 60}"
read -r spin_min spin_max <<<"${SOAK_SPIN_MS:-30 30}"
source_dir=$(cd "$(dirname "$0")/.." && pwd)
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

# jackd_pid is the server's process, jackd's or pipewire's.
if [ -n "$pipewire" ]; then
  mkdir -p "$work/runtime" && chmod 700 "$work/runtime"
  export XDG_RUNTIME_DIR=$work/runtime PIPEWIRE_RUNTIME_DIR=$work/runtime
  unset PIPEWIRE_REMOTE
  pipewire -c "$source_dir/tests/monitor/pipewire-headless.conf" >"$work/server.log" 2>&1 &
  jackd_pid=$!
  server_args=()
else
  jackd -n "$name" -R -P 70 -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
  jackd_pid=$!
  server_args=(-s "$name")
fi
for _ in $(seq 50); do
  "$work/bin/kestov-monitor" "${server_args[@]}" --seconds 0.1 >/dev/null 2>&1 && break
  sleep 0.2
done
"$work/bin/kestov-monitor" "${server_args[@]}" --after 2 --keep 5 --max-size "$max_size" --json \
  >"$work/verdicts.jsonl" 2>"$work/monitor.log" &
monitor_pid=$!
tid=
for _ in $(seq 100); do
  tid=$(grep -o 'process thread tid [0-9]*' "$work/monitor.log" | grep -o '[0-9]*$' || true)
  [ -n "$tid" ] && break
  sleep 0.1
done
[ -n "$tid" ] || { echo "the monitor did not start:"; cat "$work/monitor.log"; exit 1; }
server_thread() {  # "tid rtprio name" of the server's real-time thread
  for task in /proc/"$jackd_pid"/task/*; do
    awk -v tid="${task##*/}" '{name = $0; sub(/^[^(]*\(/, "", name); sub(/\) .*/, "", name)
      sub(/.*\) /, ""); if ($39 == 1 || $39 == 2) print tid, $38, name}' "$task/stat" 2>/dev/null
  done | awk '$3 ~ /^(jackd|pipewire|data-loop)/' | sort -k2,2nr | head -1
}
server_prio=0
if [ "$on" = server ]; then
  for _ in $(seq 100); do
    read -r tid server_prio thread_name < <(server_thread) || true
    [ -n "$tid" ] && break
    sleep 0.1
  done
  [ -n "$tid" ] || { echo "no real-time thread in the server (pid $jackd_pid)"; exit 1; }
  echo "server thread tid $tid ($thread_name, SCHED_FIFO/RR $server_prio)" | tee "$work/server_thread.txt"
fi
culprit_prio=$(( server_prio >= 95 ? (server_prio < 99 ? server_prio + 1 : 99) : 95 ))
cpu=${SOAK_CPU:-$(( $(nproc) - 1 ))}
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
next_culprit=$(( start + every_min + RANDOM % (every_max - every_min + 1) ))
culprits=0
while :; do
  now=$(date +%s)
  elapsed=$(( now - start ))
  [ "$elapsed" -ge "$seconds" ] && break
  if [ "$now" -ge "$next_culprit" ]; then
    python3 - "$cpu" "$culprit_prio" $(( spin_min + RANDOM % (spin_max - spin_min + 1) )) \
        "$work/culprits.txt" <<'PY'
import ctypes, os, sys, threading, time
cpu, prio, ms, log = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
def spin():  # on this thread only: pid 0 is the calling thread
    ctypes.CDLL(None).prctl(15, b"ksv-culprit", 0, 0, 0)
    os.sched_setaffinity(0, {cpu})
    os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(prio))
    start, until = time.time_ns(), time.monotonic() + ms / 1000
    while time.monotonic() < until:
        pass
    with open(log, "a") as out:
        out.write(f"{start} {threading.get_native_id()} {ms}\n")
thread = threading.Thread(target=spin)
thread.start()
thread.join()
PY
    culprits=$(( culprits + 1 ))
    next_culprit=$(( now + every_min + RANDOM % (every_max - every_min + 1) ))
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
# The verdicts against the culprits: a culprit's dropouts are those whose
# cycle started within 20 ms of its spin (other programs' real-time threads
# make dropouts of their own on a shared machine).
python3 - "$journal" "$work/culprits.txt" <<'PY' | tee -a "$work/summary.txt"
import json, sys
from collections import Counter
lines = [json.loads(l) for l in open(sys.argv[1], errors="replace") if l.strip().startswith("{")]
try:
    culprits = [tuple(map(int, l.split())) for l in open(sys.argv[2])]
except OSError:
    culprits = []
tids = {c[1] for c in culprits}
def names(d):
    return d.get("thread") in tids or "ksv-culprit" in d.get("threadName", "")
def nokernel(d):
    return d.get("cause") == "noKernelEvents" or "no kernel events recorded" in d.get("verdict", "")
between = sum("between two captures" in d.get("note", "") for d in lines)
print(f"dropouts {len(lines)} (causes: {dict(Counter(d.get('cause') or '-' for d in lines))}): the culprit named {sum(map(names, lines))}, "
      f"no kernel events recorded {sum(map(nokernel, lines))}, between captures {between}, "
      f"in no report {sum(d.get('report') == '' for d in lines)}")
hit = named = nok = gap = 0
for start, tid, ms in culprits:
    own = [d for d in lines if start - 20e6 <= d.get("unixNs", 0) <= start + (ms + 20) * 1e6]
    hit += bool(own)
    named += any(map(names, own))
    nok += bool(own) and all(map(nokernel, own))
    gap += bool(own) and all(d.get("report") == "" for d in own)
print(f"culprits {len(culprits)}: with a dropout {hit}, named in their dropouts' verdicts {named}, "
      f"only no kernel events {nok}, only in no report {gap}")
PY
echo "files in $work"
