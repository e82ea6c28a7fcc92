// The baseline of a writer thread's looks: a thread that only sleeps 16 ms
// in a loop (as often as an idle writer looked while its longest sleep was
// 16 ms; kept so that its figures compare with those), and a thread's run
// time and wakes from schedstat, which both are measured by.
#pragma once

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>

namespace bench_sleeper {

struct ThreadUse {
    uint64_t RunNs = 0;
    uint64_t Runs = 0;
};

inline ThreadUse UseOf(long tid)
{
    std::ifstream schedstat("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    ThreadUse use;
    uint64_t waitNs = 0;
    schedstat >> use.RunNs >> waitNs >> use.Runs;
    return use;
}

// Runs until `stop`, its thread id in `tid` from its start.
inline void EmptySleeper(const std::atomic<bool>& stop, std::atomic<long>& tid)
{
    tid.store(static_cast<long>(syscall(SYS_gettid)));
    while (!stop.load()) {
        const timespec pause{0, 16000000};
        clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
    }
}

}  // namespace bench_sleeper
