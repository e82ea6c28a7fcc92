// Every dropout's details, from the moment the process thread counts it to
// the verdict of the report that holds it. The process thread keeps only
// the last few in its ring; a thread of this log copies them out often, so
// that none is lost while the control thread spends seconds on a report.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "cycle_watch.h"

namespace monitor {

struct DropoutDetail {
    uint64_t Number = 0;   // 1-based, in the order the process thread counted them
    uint64_t AtNs = 0;     // monotonic start of the cycle that showed it
    int64_t WallNs = 0;    // the same moment on the wall clock (Unix time)
    uint64_t LateNs = 0;
    uint32_t Signs = 0;
};

class DropoutLog {
public:
    explicit DropoutLog(const CycleCounters& counters);
    ~DropoutLog();
    DropoutLog(const DropoutLog&) = delete;
    DropoutLog& operator=(const DropoutLog&) = delete;

    // Copies what is new now (the copying thread does it every few ms).
    void Drain();
    // The dropouts numbered after `after`, up to `upTo` (inclusive), as far
    // as they are still held.
    std::vector<DropoutDetail> Between(uint64_t after, uint64_t upTo);
    // Forgets the dropouts up to `upTo`: their verdict is out.
    void Forget(uint64_t upTo);
    // Dropouts whose details were overwritten in the ring before they were
    // copied (more than the ring holds between two copies).
    uint64_t Missed();

private:
    void Copy();

    const CycleCounters& Counters;
    std::mutex Lock;
    std::condition_variable Wake;
    bool Done = false;
    uint64_t Copied = 0;           // dropouts looked at
    uint64_t MissedCount = 0;
    std::deque<DropoutDetail> Held;  // in order of their numbers
    std::thread Copier;
};

}  // namespace monitor
