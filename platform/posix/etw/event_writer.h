// Writing one record into a session's current buffer: the hot path of
// every event, lock-free, without allocation or system call.
#pragma once

#include "platform/posix/etw/session_slot.h"

namespace ksv_etw {

// How the record is stamped: as TraceEvent does (this thread, this process,
// the clock), or as the kernel does (the header's ids, and its TimeStamp
// unless that is 0).
enum class Stamp { Caller, Kernel };

// ERROR_SUCCESS; ERROR_MORE_DATA when the record cannot fit a buffer;
// ERROR_NOT_ENOUGH_MEMORY when no buffer is free (the event counts as lost);
// ERROR_INVALID_HANDLE when the session `generation` is over.
ULONG WriteRecord(SessionSlot& slot, uint32_t generation, const EVENT_TRACE_HEADER& header,
                  const void* data, uint32_t dataLength, Stamp stamp);

// The slot of a handle while its session accepts events, else null.
inline SessionSlot* AcceptingSlot(TRACEHANDLE handle, uint32_t& generation)
{
    generation = HandleGeneration(handle);
    SessionSlot& slot = SessionSlots[HandleSlot(handle)];
    if (generation == 0 || slot.ActiveGeneration.load(std::memory_order_acquire) != generation) {
        return nullptr;
    }
    return &slot;
}

}  // namespace ksv_etw
