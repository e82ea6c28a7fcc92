// The Nth allocation made on the host's thread during a capture failing,
// once or from then on: malloc, calloc and realloc return null and operator
// new (which takes its memory from malloc) throws. Every capture ends
// without a crash, a running session, a held lock or a trace file left
// behind, and the next capture is whole. A program of its own, as it
// replaces malloc.
#include <atomic>
#include <new>

#include "../robustness_fixture.h"
#include "support/temp_folder.h"
#include "support/trace_session.h"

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
            SKIP_WHILE_LOGGERS_HELD_ELSEWHERE();
            CompletesInTime(what.c_str(), [n, forGood] { CountedCycle(n, forGood); });
            ExpectCleanAfterwards(what);
        }
    }
    std::printf("%lu allocations per capture on the host's thread\n", calls);
}

// A provider that counts the enables it is told of.
std::atomic<int> EnablesTold{0};

ULONG WINAPI CountEnables(WMIDPREQUESTCODE code, PVOID, ULONG*, PVOID)
{
    if (code == WMI_ENABLE_EVENTS) {
        EnablesTold.fetch_add(1);
    }
    return ERROR_SUCCESS;
}

// The enable is recorded, then its request is queued for the provider's
// callback; when the queue finds no memory the enable must be taken back,
// or the provider would stay bound to a session it was never told of and
// every other session's enable refused. The request list gets its memory
// (the first allocation) and everything after fails, so each enable whose
// request needs a new block of the queue meets a queue without memory.
TEST_F(AllocationFaults, AnEnableThatCannotReachItsProviderIsTakenBack)
{
    const GUID guid = {0x6b1e03a7, 0x2f41, 0x4c55, {0x9a, 0x10, 0x3e, 0x77, 0x20, 0x5d, 0x61, 0xc4}};
    ksv_support::TempFolder dir;
    ksv_support::TraceSession a(u"Kestov Alloc Enable A", dir / "a.etl");
    ksv_support::TraceSession b(u"Kestov Alloc Enable B", dir / "b.etl");
    ASSERT_EQ(a.Status, static_cast<ULONG>(ERROR_SUCCESS));
    ASSERT_EQ(b.Status, static_cast<ULONG>(ERROR_SUCCESS));
    TRACE_GUID_REGISTRATION registration = {&guid, nullptr};
    TRACEHANDLE provider = 0;
    ASSERT_EQ(RegisterTraceGuidsW(CountEnables, nullptr, &guid, 1, &registration, nullptr, nullptr, &provider),
              static_cast<ULONG>(ERROR_SUCCESS));
    int refused = 0;
    for (int attempt = 0; attempt < 64 && refused < 3; ++attempt) {
        Calls = 0;
        FailAt = 2;
        FailForGood = true;
        Counting = true;
        const ULONG result = EnableTrace(TRUE, 0, 0, &guid, a.Handle);
        Counting = false;
        FailAt = 0;
        if (result == ERROR_SUCCESS) {
            ASSERT_EQ(EnableTrace(FALSE, 0, 0, &guid, a.Handle), static_cast<ULONG>(ERROR_SUCCESS));
            continue;
        }
        ++refused;
        EXPECT_EQ(result, static_cast<ULONG>(ERROR_NOT_ENOUGH_MEMORY)) << "attempt " << attempt;
        const int told = EnablesTold.load();
        ASSERT_EQ(EnableTrace(TRUE, 0, 0, &guid, b.Handle), static_cast<ULONG>(ERROR_SUCCESS))
            << "attempt " << attempt << ": the refused enable is still held";
        EXPECT_GT(EnablesTold.load(), told) << "attempt " << attempt;
        ASSERT_EQ(EnableTrace(FALSE, 0, 0, &guid, b.Handle), static_cast<ULONG>(ERROR_SUCCESS));
    }
    EXPECT_GT(refused, 0) << "no enable met a queue without memory";
    EXPECT_EQ(UnregisterTraceGuids(provider), static_cast<ULONG>(ERROR_SUCCESS));
}

}  // namespace
