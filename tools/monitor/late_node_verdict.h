// What the inspector says of a late node's data thread: with verdict.cpp,
// the monitor's files that know the inspector's interface.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace inspect {
struct Report;
}

namespace monitor {

struct ThreadInWindow {
    bool InReport = false;    // the window lies in the report's periods
    bool Seen = false;        // its context-switch lines tell where the thread was
    uint32_t FirstPeriod = 0; // 1-based, as the inspector numbers them
    uint32_t LastPeriod = 0;
    double RunMs = 0;         // on its processor
    double OffMs = 0;         // off it
    // Threads on its processor while it was off it, longest first.
    std::vector<std::pair<uint32_t, double>> Held;  // tid, ms
    // With the report's schedule, the inspector's chain over the window
    // itself (RunMs and OffMs are then the window's, not its periods'):
    // what kept the thread off its processor, in the chain's words, as in
    // "stood ready 3.0 ms while tid 999 (SCHED_FIFO 90, 'culprit') ran on
    // processor 5"; empty when it was off it for nothing that stands out.
    bool Chained = false;
    std::string Chain;
};

// The one join between a late node and the inspector: the thread `thread`
// in the periods of the report that overlap trace ticks [fromTick, toTick]
// (CLOCK_MONOTONIC nanoseconds on Linux, the clock PipeWire's profiler
// stamps). It applies the inspector's chain to that thread over the window
// when the report has its schedule, as the inspector does to the engine's
// thread over a period; else it sums what the context-switch lines tell of
// the thread in those periods.
ThreadInWindow ExplainThreadInWindow(const inspect::Report& report, uint32_t thread, uint64_t fromTick,
                                     uint64_t toTick);

}  // namespace monitor
