#!/usr/bin/env python3
"""The tracefs steps of the kernel source's start and stop, one by one, for
bench_recorder_dropouts (KSV_CAPTURER): each step timed on CLOCK_MONOTONIC
and printed as "step begin_ns end_ns", so that a late cycle can be laid
beside the step it fell in. A cycle: make an instance and set it up as a
start that makes one does, record CAPTURE seconds, switch it off, and (with
--remove) remove it, as a stop did before instances were kept. Ends at
SIGTERM, removing its instance. --pause SECONDS waits that long after each
cycle (a start after a quiet while, as a process's first start comes).
--mkdir-only makes and removes the instance and nothing else."""
import os
import signal
import sys
import time

TRACEFS = "/sys/kernel/tracing"
EVENTS = ["sched/sched_switch", "irq/irq_handler_entry", "irq/irq_handler_exit",
          "irq/softirq_entry", "irq/softirq_exit", "timer/hrtimer_expire_entry",
          "timer/hrtimer_expire_exit"]
CAPTURE = 1.5
ending = False


def on_term(*_):
    global ending
    ending = True


def step(name, action):
    begin = time.monotonic_ns()
    try:
        action()
    except OSError:
        pass
    print(name, begin, time.monotonic_ns(), flush=True)


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def nap(seconds):
    deadline = time.monotonic() + seconds
    while not ending and time.monotonic() < deadline:
        time.sleep(0.01)


def vectors():
    base = os.path.join(TRACEFS, "events", "irq_vectors")
    names = os.listdir(base) if os.path.isdir(base) else []
    return ["irq_vectors/" + n for n in sorted(names) if n.endswith("_entry") or n.endswith("_exit")]


def main():
    signal.signal(signal.SIGTERM, on_term)
    remove = "--remove" in sys.argv
    bare = "--mkdir-only" in sys.argv
    pause = float(sys.argv[sys.argv.index("--pause") + 1]) if "--pause" in sys.argv else 0.005
    instance = os.path.join(TRACEFS, "instances", "ksv-steps-%d" % os.getpid())
    events = EVENTS + vectors()
    made = False
    while not ending:
        if not made:
            step("mkdir", lambda: os.mkdir(instance))
            if bare:
                step("rmdir", lambda: os.rmdir(instance))
                nap(pause)
                continue
            step("tracing_off", lambda: write(instance + "/tracing_on", "0"))
            step("buffer_size", lambda: write(instance + "/buffer_size_kb", "1024"))
            step("trace_clock", lambda: write(instance + "/trace_clock", "mono"))
            step("enable", lambda: [write("%s/events/%s/enable" % (instance, e), "1") for e in events])
            step("buffer_percent", lambda: write(instance + "/buffer_percent", "10"))
            made = True
        step("tracing_on", lambda: write(instance + "/tracing_on", "1"))
        nap(CAPTURE)
        step("tracing_off", lambda: write(instance + "/tracing_on", "0"))
        if remove or ending:
            step("rmdir", lambda: os.rmdir(instance))
            made = False
        nap(pause)


if __name__ == "__main__":
    main()
