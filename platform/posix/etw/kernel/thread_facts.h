// What /proc tells of a thread the kernel reader sees for the first time:
// its process, the process's name and its scheduling class. Read on the
// reader's thread only, once per thread.
#pragma once

#include <climits>
#include <cstdint>
#include <string>

namespace ksv_etw {

struct ThreadFacts {
    uint32_t ProcessId = 0xFFFFFFFFu;  // unknown
    int32_t Policy = -1;               // SCHED_OTHER 0 ... SCHED_DEADLINE 6
    int32_t Priority = INT32_MIN;      // the real-time priority, or the nice value
    std::string ProcessName;
};

// Fills `facts` for thread `threadId` from `/proc`; false, leaving what it
// could not read unknown, when the thread is gone.
using ThreadFactsLookup = bool (*)(uint32_t threadId, ThreadFacts& facts);
bool ReadThreadFacts(uint32_t threadId, ThreadFacts& facts);

// Whether thread `threadId` is one of the capturing process's own (one
// access() of `/proc/self/task/<tid>`: no read, no allocation).
using OwnThreadTest = bool (*)(uint32_t threadId);
bool IsOwnThread(uint32_t threadId);

// The policy and priority from the fields of `/proc/<tid>/stat` (its whole
// text); false when it is out of form.
bool ParseThreadStat(const std::string& stat, int32_t& policy, int32_t& priority);

}  // namespace ksv_etw
