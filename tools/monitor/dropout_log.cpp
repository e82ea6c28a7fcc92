#include "dropout_log.h"

#include <time.h>

#include <chrono>

namespace monitor {

namespace {

// At the smallest buffers a storm counts a dropout every 1.3 ms; the ring
// holds 64 of them, 85 ms.
constexpr auto CopyEvery = std::chrono::milliseconds(20);

int64_t ClockNs(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000ll + now.tv_nsec;
}

}  // namespace

DropoutLog::DropoutLog(const CycleCounters& counters) : Counters(counters)
{
    Copied = Counters.Dropouts.load(std::memory_order_acquire);
    Copier = std::thread([this] {
        std::unique_lock<std::mutex> lock(Lock);
        while (!Done) {
            Copy();
            Wake.wait_for(lock, CopyEvery);
        }
    });
}

DropoutLog::~DropoutLog()
{
    {
        std::lock_guard<std::mutex> lock(Lock);
        Done = true;
    }
    Wake.notify_all();
    Copier.join();
}

void DropoutLog::Drain()
{
    std::lock_guard<std::mutex> lock(Lock);
    Copy();
}

void DropoutLog::Copy()
{
    const uint64_t count = Counters.Dropouts.load(std::memory_order_acquire);
    const int64_t wallNs = ClockNs(CLOCK_REALTIME);
    const int64_t monoNs = ClockNs(CLOCK_MONOTONIC);
    // A server's xrun callback adds its sign to the latest record a few
    // cycles later: the last one copied is read again while the ring still
    // holds it (signs are only ever added).
    if (!Held.empty() && count - Held.back().Number < DropoutRing) {
        Held.back().Signs |= Counters.Recent[(Held.back().Number - 1) % DropoutRing].Signs.load(std::memory_order_relaxed);
    }
    for (; Copied < count; ++Copied) {
        if (count - Copied > DropoutRing) {
            ++MissedCount;
            continue;
        }
        const DropoutRecord& record = Counters.Recent[Copied % DropoutRing];
        DropoutDetail detail;
        detail.Number = Copied + 1;
        detail.AtNs = record.AtNs.load(std::memory_order_relaxed);
        detail.LateNs = record.LateNs.load(std::memory_order_relaxed);
        detail.Signs = record.Signs.load(std::memory_order_relaxed);
        detail.WallNs = wallNs - (monoNs - static_cast<int64_t>(detail.AtNs));
        Held.push_back(detail);
    }
}

std::vector<DropoutDetail> DropoutLog::Between(uint64_t after, uint64_t upTo)
{
    std::lock_guard<std::mutex> lock(Lock);
    Copy();
    std::vector<DropoutDetail> details;
    for (const DropoutDetail& detail : Held) {
        if (detail.Number > after && detail.Number <= upTo) {
            details.push_back(detail);
        }
    }
    return details;
}

void DropoutLog::Forget(uint64_t upTo)
{
    std::lock_guard<std::mutex> lock(Lock);
    while (!Held.empty() && Held.front().Number <= upTo) {
        Held.pop_front();
    }
}

uint64_t DropoutLog::Missed()
{
    std::lock_guard<std::mutex> lock(Lock);
    return MissedCount;
}

}  // namespace monitor
