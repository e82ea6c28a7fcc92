// Thread and process ids for event stamps, cached so that an event costs no
// system call. A forked child refreshes both (see facility_lifetime.cpp).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/posix/etw/facility/event_path_state.h"

namespace ksv_etw {

uint32_t FetchThreadId();
uint32_t FetchProcessId();

inline uint32_t CurrentThreadId()
{
    const uint32_t id = ThisThread().ThreadId;
    return __builtin_expect(id != 0, 1) ? id : FetchThreadId();
}

inline uint32_t CurrentProcessId()
{
    const uint32_t id = EventProcess.ProcessId.load(std::memory_order_relaxed);
    return __builtin_expect(id != 0, 1) ? id : FetchProcessId();
}

// In a forked child: the ids of the parent no longer hold.
void ResetIdentityAfterFork();

}  // namespace ksv_etw
