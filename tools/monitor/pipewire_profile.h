// One cycle of a PipeWire graph as the server's profiler gives it: the
// driver's and every follower's times, the clock and the xrun count. Plain
// data, so that the dropout finder and its tests need no PipeWire.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace monitor {

// A node's activation states as the profiler reports them; only a finished
// node has done its part of the cycle.
enum class NodeStatus : int32_t { NotTriggered = 0, Triggered = 1, Awake = 2, Finished = 3 };

// Times are CLOCK_MONOTONIC nanoseconds, as the server stamps them (the
// clock of Kestov's trace on Linux); 0 where the node has not got so far.
struct NodeTiming {
    uint32_t Id = 0;          // the node's global id
    std::string Name;         // its node.name
    int64_t PrevSignalNs = 0;
    int64_t SignalNs = 0;     // the driver triggered it
    int64_t AwakeNs = 0;      // its data thread woke
    int64_t FinishNs = 0;     // it finished its part
    int32_t Status = 0;       // NodeStatus
};

struct ProfilerCycle {
    int64_t Counter = 0;      // the driver's cycle count
    float CpuLoad[3] = {};    // fast, medium, slow
    int32_t XrunCount = 0;    // the driver's xruns so far
    int64_t ClockNs = 0;      // this cycle's clock time
    uint32_t RateNum = 0;     // rate as a fraction: 1/48000
    uint32_t RateDen = 0;
    int64_t Position = 0;     // frames
    int64_t Duration = 0;     // the quantum, in frames
    int64_t NextNs = 0;       // when the next cycle is due
    bool HaveInfo = false;
    bool HaveClock = false;
    bool HaveDriver = false;
    NodeTiming Driver;
    std::vector<NodeTiming> Followers;

    // The cycle's length in nanoseconds; 0 without a clock.
    int64_t PeriodNs() const;
    // The sample rate in Hz; 0 without a clock.
    uint32_t SampleRate() const;
};

}  // namespace monitor
