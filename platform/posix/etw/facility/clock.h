// The facility's one clock, shared by every session of the machine.
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>

#include "platform/posix/etw/facility/event_path_state.h"

namespace ksv_etw {

// Ticks per second of the real clock: CLOCK_MONOTONIC in nanoseconds.
constexpr uint64_t RealClockFrequency = 1000000000ull;

// The test clock's reading and rate while EventProcess.TestClockActive is
// set. Only the test build of the platform library can set it.
extern std::atomic<uint64_t> TestClockTicks;
extern std::atomic<uint64_t> TestClockFrequency;

// On the hot path of every event: a relaxed flag check, then the vDSO read.
inline uint64_t ReadClock()
{
    if (__builtin_expect(EventProcess.TestClockActive.load(std::memory_order_relaxed), 0)) {
        return TestClockTicks.load(std::memory_order_relaxed);
    }
    timespec now;
    EventProcess.ClockGettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * RealClockFrequency + static_cast<uint64_t>(now.tv_nsec);
}

// Finds where the kernel keeps the clock's data for this process, once
// (EventProcess.ClockData). Called by the calls that start a session or
// register a provider, never on an event's path.
void FindClockData();

// The rate that new log files record as PerfFreq (0 allowed for the test clock).
uint64_t ClockFrequency();

// The clock's resolution in units of 100 ns, at least 1.
uint32_t ClockResolution100ns();

}  // namespace ksv_etw
