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

// The kernel's own clock_gettime (its vDSO entry), found at load, so that a
// read calls it directly: libc's wrapper would add its code and the dynamic
// loader's data to what a read after a sleep finds cold. libc's function
// where there is no vDSO entry.
using ClockGettimeFunction = int (*)(clockid_t, timespec*);
extern ClockGettimeFunction ClockGettime;

// On the hot path of every event: a relaxed flag check, then the vDSO read.
inline uint64_t ReadClock()
{
    if (__builtin_expect(TestClockActive.load(std::memory_order_relaxed), 0)) {
        return TestClockTicks.load(std::memory_order_relaxed);
    }
    timespec now;
    ClockGettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * RealClockFrequency + static_cast<uint64_t>(now.tv_nsec);
}

// The rate that new log files record as PerfFreq (0 allowed for the test clock).
uint64_t ClockFrequency();

// The clock's resolution in units of 100 ns, at least 1.
uint32_t ClockResolution100ns();

}  // namespace ksv_etw
