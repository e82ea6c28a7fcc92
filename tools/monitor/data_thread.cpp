/*
 * Picks the data loop's thread in two stages, and the first name match ends the search without any
 * waiting. Otherwise it reads each listed thread's voluntary switch count, blocks the caller for
 * the look, reads the counts again and scores the differences against the expected number of
 * cycles.
 */
#include "data_thread.h"

#include <sched.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>
#include <unordered_map>

namespace monitor {

namespace {

bool NamedDataLoop(const std::string& name)
{
    return name.rfind("data-loop", 0) == 0 || name.rfind("pw-data-loop", 0) == 0;
}

bool RealTime(const ThreadFacts& facts)
{
    return facts.Policy == SCHED_FIFO || facts.Policy == SCHED_RR;
}

// The count runs from the thread's start, so only a difference of two readings tells a rate. Zero
// also stands for a status file that cannot be read, as when the thread has ended.
uint64_t VoluntarySwitches(int pid, int tid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // Matching at position 0 keeps out the "nonvoluntary_ctxt_switches:" line; the prefix is
        // 24 characters long, and strtoull skips the blank after it.
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            return std::strtoull(line.c_str() + 24, nullptr, 10);
        }
    }
    return 0;
}

}  // namespace

DataThread FindDataThread(int pid, double cyclesPerSecond, double lookSeconds)
{
    DataThread found;
    const std::vector<ThreadFacts> threads = ThreadsOfProcess(pid);
    for (const ThreadFacts& facts : threads) {
        if (NamedDataLoop(facts.Name)) {
            found.Found = true;
            found.Facts = facts;
            found.How = "named '" + facts.Name + "'";
            return found;
        }
    }
    if (threads.empty() || lookSeconds <= 0) {
        return found;
    }
    std::unordered_map<int, uint64_t> before;
    for (const ThreadFacts& facts : threads) {
        before[facts.Tid] = VoluntarySwitches(pid, facts.Tid);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(lookSeconds));
    // The thread whose wake-ups come closest to the graph's cycles (it may
    // wake for a little more than its node), a real-time one on a tie;
    // within a band around the cycles' number, so that a thread that wakes
    // often for another reason is not taken.
    const double expected = cyclesPerSecond * lookSeconds;
    uint64_t best = 0;
    double bestDistance = 0;
    for (const ThreadFacts& facts : threads) {
        const uint64_t now = VoluntarySwitches(pid, facts.Tid);
        // A thread that ended during the look reads 0 now; the comparison keeps the unsigned
        // subtraction from wrapping.
        const uint64_t woke = now > before[facts.Tid] ? now - before[facts.Tid] : 0;
        const double wakes = static_cast<double>(woke);
        // At 46.875 cycles a second over 0.5 s, about 23.4 wakes are expected, so 15 to 37 pass.
        if (woke == 0 || (expected > 0 && (wakes < expected * 0.6 || wakes > expected * 1.6))) {
            continue;
        }
        // Without an expected number, the negated count makes the most frequent waker the nearest.
        const double distance = expected > 0 ? std::fabs(wakes - expected) : -wakes;
        if (best == 0 || distance < bestDistance ||
            (distance == bestDistance && RealTime(facts) && !RealTime(found.Facts))) {
            best = woke;
            bestDistance = distance;
            found.Facts = facts;
        }
    }
    if (best == 0) {
        return DataThread{};
    }
    found.Found = true;
    char how[96];
    std::snprintf(how, sizeof(how), "woke %llu times in %.1f s, at the graph's rate of %.0f cycles a second",
                  static_cast<unsigned long long>(best), lookSeconds, cyclesPerSecond);
    found.How = how;
    return found;
}

}  // namespace monitor
