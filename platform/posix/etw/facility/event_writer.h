// Writing one record into a session's current buffer: the hot path of
// every event, lock-free, without allocation or system call.
#pragma once

#include "platform/posix/etw/facility/session_slot.h"

namespace ksv_etw {

// How the record is stamped: as TraceEvent does (this thread, this process,
// the clock), or as the kernel does (the header's ids, its TimeStamp unless
// that is 0, and the processor that recorded the event).
enum class Stamp { Caller, Kernel };

// ERROR_SUCCESS; ERROR_MORE_DATA when the record cannot fit a buffer;
// ERROR_NOT_ENOUGH_MEMORY when no buffer is free (the event counts as lost);
// ERROR_INVALID_HANDLE when the session `generation` is over. `processor`
// is recorded only with Stamp::Kernel.
ULONG WriteRecord(SessionSlot& slot, uint32_t generation, const EVENT_TRACE_HEADER& header,
                  const void* data, uint32_t dataLength, Stamp stamp, uint16_t processor);

// For a writer that must know where its buffers begin (the kernel sources):
// the current buffer of the calling thread's lane, named by its install (0
// when none is open), with the bytes left in it.
struct BufferPlace {
    uint64_t Buffer;
    uint32_t Room;
};
BufferPlace CallerBufferPlace(SessionSlot& slot, uint32_t generation);
// Seals that buffer unless it is still empty and installs the next, so that
// the thread's next record begins a buffer. False when none is free.
bool OpenCallerBuffer(SessionSlot& slot, uint32_t generation);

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
