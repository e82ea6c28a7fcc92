#include "dropout_log.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>

namespace monitor {

namespace {

// The process thread counts at most one dropout a cycle, so a look every
// half ring of cycles loses none even if every cycle is one, with room
// for the copier to be late by as much again.
constexpr uint64_t CyclesBetweenLooks = DropoutRing / 2;
constexpr auto ShortestLook = std::chrono::milliseconds(1);
constexpr auto LongestLook = std::chrono::seconds(1);

int64_t ClockNs(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000ll + now.tv_nsec;
}

}  // namespace

std::chrono::microseconds NextDropoutLook(std::chrono::microseconds elapsed, uint64_t cycles,
                                          std::chrono::microseconds previous)
{
    if (cycles == 0) {
        return previous;  // a server that paused keeps the rate it had
    }
    const auto interval = std::chrono::microseconds(elapsed.count() * static_cast<int64_t>(CyclesBetweenLooks) /
                                                    static_cast<int64_t>(cycles));
    return std::clamp<std::chrono::microseconds>(interval, ShortestLook, LongestLook);
}

DropoutLog::DropoutLog(const CycleCounters& counters) : Counters(counters)
{
    Copied = Counters.Dropouts.load(std::memory_order_acquire);
    Copier = std::thread([this] {
        pthread_setname_np(pthread_self(), "ksv-dropouts");
        std::unique_lock<std::mutex> lock(Lock);
        std::chrono::microseconds interval = ShortestLook;  // until the rate is known
        uint64_t cycles = Counters.Cycles.load(std::memory_order_relaxed);
        auto at = std::chrono::steady_clock::now();
        while (!Done) {
            Copy();
            Wake.wait_for(lock, interval);
            // While quiet the look is the copier's whole cost: as seldom as
            // the cycles' own rate allows.
            const uint64_t nowCycles = Counters.Cycles.load(std::memory_order_relaxed);
            const auto now = std::chrono::steady_clock::now();
            interval = NextDropoutLook(std::chrono::duration_cast<std::chrono::microseconds>(now - at),
                                       nowCycles - cycles, interval);
            cycles = nowCycles;
            at = now;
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
