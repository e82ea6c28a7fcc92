// The facility's one clock, shared by every session of the machine.
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>

namespace ksv_etw {

// Ticks per second of the real clock: CLOCK_MONOTONIC in nanoseconds.
constexpr uint64_t RealClockFrequency = 1000000000ull;

// The test clock, when set, replaces the real one for the whole process.
// Only the test build of the platform library can set it.
extern std::atomic<bool> TestClockActive;
extern std::atomic<uint64_t> TestClockTicks;
extern std::atomic<uint64_t> TestClockFrequency;

// On the hot path of every event: a relaxed flag check, then the vDSO read.
inline uint64_t ReadClock()
{
    if (__builtin_expect(TestClockActive.load(std::memory_order_relaxed), 0)) {
        return TestClockTicks.load(std::memory_order_relaxed);
    }
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * RealClockFrequency + static_cast<uint64_t>(now.tv_nsec);
}

// The rate that new log files record as PerfFreq (0 allowed for the test clock).
uint64_t ClockFrequency();

// The clock's resolution in units of 100 ns, at least 1.
uint32_t ClockResolution100ns();

}  // namespace ksv_etw
