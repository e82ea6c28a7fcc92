// Real-time threads of other processes bound to one processor. A test that
// pins a real-time culprit of its own to a processor and then asks the
// verdict to name it cannot tell its culprit from another suite's run on
// the same machine that put one of its own on that processor (the tests
// all take the last processor): such a thread holds the processor too,
// and rightly appears in the verdict. The test looks for them before it
// chooses its processor, and while it runs, so that a verdict naming one
// can be told from a wrong one.
#pragma once

#include <sched.h>

#include <set>
#include <string>
#include <vector>

namespace ksv_support {

struct PinnedRealTimeThread {
    int Tid = 0;
    int Pid = 0;
    int Policy = 0;  // SCHED_FIFO or SCHED_RR
    int Priority = 0;
    std::string Name;
    std::string Process;
};

// "tid 676 (thread 'ksv-culprit' of process monitor_tests (pid 670), SCHED_FIFO 70)"
std::string Describe(const PinnedRealTimeThread& thread);

// The SCHED_FIFO and SCHED_RR threads that may run on `processor` alone,
// of processes other than this one and its children; kernel threads (the
// processor's own migration and interrupt threads) left out.
std::vector<PinnedRealTimeThread> PinnedRealTimeThreadsOn(int processor);

// The last processor of `allowed` that none of those threads holds, or -1
// when each has one; `seen` then tells whose they are.
int ProcessorFreeOfRealTimeThreads(const cpu_set_t& allowed, std::string& seen);

// The threads seen on one processor over a test: looked for again and
// again, since another suite's culprit may come at any time.
class RealTimeNeighbours {
public:
    explicit RealTimeNeighbours(int processor) : Processor(processor) {}
    void Look();
    bool Seen(int tid) const { return Tids.count(tid) != 0; }
    // Those seen, one Describe each, "; " between; empty when none.
    std::string Text() const;

private:
    int Processor;
    std::set<int> Tids;
    std::vector<PinnedRealTimeThread> Threads;
};

}  // namespace ksv_support
