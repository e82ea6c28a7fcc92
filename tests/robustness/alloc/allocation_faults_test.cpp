// The Nth allocation made on the host's thread during a capture failing,
// once or from then on: malloc, calloc and realloc return null and operator
// new (which takes its memory from malloc) throws. Every capture ends
// without a crash, a running session, a held lock or a trace file left
// behind, and the next capture is whole. A program of its own, as it
// replaces malloc.
#include <new>

#include "../robustness_fixture.h"

namespace {
thread_local bool Counting = false;
thread_local unsigned long Calls = 0;
thread_local unsigned long FailAt = 0;
thread_local bool FailForGood = false;

bool FailThisOne()
{
    if (!Counting) {
        return false;
    }
    ++Calls;
    return FailAt != 0 && (FailForGood ? Calls >= FailAt : Calls == FailAt);
}
}  // namespace

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);

void* malloc(size_t size)
{
    return FailThisOne() ? nullptr : __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    return FailThisOne() ? nullptr : __libc_calloc(count, size);
}

void* realloc(void* block, size_t size)
{
    return FailThisOne() ? nullptr : __libc_realloc(block, size);
}
}

namespace {

using namespace robust;

class AllocationFaults : public HostInProcess {};

// One capture on this thread with allocations counted (and the Nth failed).
unsigned long CountedCycle(unsigned long failAt, bool forGood)
{
    Calls = 0;
    FailAt = failAt;
    FailForGood = forGood;
    Counting = true;
    StartEngineDiagnostics();
    for (int i = 0; i < 25; ++i) {
        LogDiagnosticEvent(1);
    }
    StopEngineDiagnostics();
    DiagnoseEngineAndReport();
    Counting = false;
    FailAt = 0;
    return Calls;
}

// The failures that once broke it: a trace file left behind by a delete
// whose path conversion found no memory; a session start that ran out of
// memory after claiming its slot, keeping the session name so that no later
// capture could start; a stop whose disable requests found no memory,
// leaving the private session running for good.
TEST_F(AllocationFaults, EveryAllocationOfACaptureFailing)
{
    const unsigned long calls = CountedCycle(0, false);
    TakeReports();
    ASSERT_GT(calls, 0u);
    for (bool forGood : {false, true}) {
        // Every one of them: a capture with faults takes a few milliseconds.
        for (unsigned long n = 1; n <= calls + 1; ++n) {
            const std::string what = "allocation #" + std::to_string(n) + (forGood ? " for good" : " once");
            WaitForFreeLoggers();
            CompletesInTime(what.c_str(), [n, forGood] { CountedCycle(n, forGood); });
            ExpectCleanAfterwards(what);
        }
    }
    std::printf("%lu allocations per capture on the host's thread\n", calls);
}

}  // namespace
