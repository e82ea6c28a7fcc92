#include "names/thread_name_table.h"

#include <cstring>

ThreadNameTable ThreadNames;

namespace {

LONG ClaimedEntries()
{
    const LONG count = ThreadNames.ThreadNameCount.load(std::memory_order_acquire);
    return count < static_cast<LONG>(ThreadNameCapacity) ? count : static_cast<LONG>(ThreadNameCapacity);
}

// Claims the next free entry; -1 when the table is full. The count never
// passes the capacity, so a full table stays exactly full.
LONG ClaimEntry()
{
    LONG count = ThreadNames.ThreadNameCount.load(std::memory_order_relaxed);
    while (count < static_cast<LONG>(ThreadNameCapacity)) {
        if (ThreadNames.ThreadNameCount.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel)) {
            return count;
        }
    }
    return -1;
}

}  // namespace

void EmptyThreadNameTable()
{
    ThreadNames.ThreadNameCount.store(0, std::memory_order_relaxed);
    for (ULONG i = 0; i < ThreadNameCapacity; ++i) {
        ThreadNames.ThreadIds[i].store(0, std::memory_order_relaxed);
        std::memset(ThreadNames.ThreadNames[i], 0, ThreadNameBytes);
    }
}

void RegisterThreadName(const char* name)
{
    const DWORD threadId = GetCurrentThreadId();
    if (name == nullptr) {
        return;
    }
    LONG entry = -1;
    const LONG claimed = ClaimedEntries();
    for (LONG i = 0; i < claimed; ++i) {
        if (ThreadNames.ThreadIds[i].load(std::memory_order_relaxed) == threadId) {
            entry = i;
            break;
        }
    }
    if (entry < 0) {
        entry = ClaimEntry();
        if (entry < 0) {
            return;
        }
    }
    // The last byte is never written and stays 0, so a reader racing a
    // rename may see mixed text but never runs past the entry.
    char* target = ThreadNames.ThreadNames[entry];
    size_t i = 0;
    for (; i < ThreadNameBytes - 1 && name[i] != 0; ++i) {
        target[i] = name[i];
    }
    for (; i < ThreadNameBytes - 1; ++i) {
        target[i] = 0;
    }
    // Published after the name: whoever finds the id finds a complete name.
    ThreadNames.ThreadIds[entry].store(threadId, std::memory_order_release);
}

const char* LookupThreadName(ULONG threadId)
{
    if (threadId == 0) {
        return "SYSTEM";
    }
    const LONG claimed = ClaimedEntries();
    for (LONG i = 0; i < claimed; ++i) {
        if (ThreadNames.ThreadIds[i].load(std::memory_order_acquire) == threadId) {
            return ThreadNames.ThreadNames[i];
        }
    }
    return nullptr;
}

ULONG ThreadNameCount()
{
    return static_cast<ULONG>(ClaimedEntries());
}
