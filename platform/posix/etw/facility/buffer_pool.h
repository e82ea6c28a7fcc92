// The buffers of a session slot: installing the next current buffer,
// sealing, and the pool's growth and release. Installing and sealing may run
// on any writer's thread and are lock-free; allocating and freeing run only
// on the controller and the session's writer thread.
#pragma once

#include "platform/posix/etw/facility/session_slot.h"

namespace ksv_etw {

// Seals a buffer at `validEnd`: no reservation past it will be written.
// Lock-free actors change a buffer's state only from the state they expect,
// so that a buffer a stop abandoned stays abandoned however late they come.
inline void SealBuffer(BufferDescriptor& buffer, uint32_t validEnd)
{
    buffer.ValidEnd.store(validEnd, std::memory_order_relaxed);
    uint32_t expected = BufferCurrent;
    buffer.State.compare_exchange_strong(expected, BufferFull, std::memory_order_acq_rel);
}

// Replaces the install that `sealedCursor` names in `lane` with a free
// buffer. False when none is free or the session is closing (and the cursor
// stays sealed); true also when another thread installed first.
bool InstallNext(SessionSlot& slot, uint32_t lane, uint64_t sealedCursor);

// The facility's seal of a lane's current buffer, for a flush or a stop.
// True when this call sealed it, with the cursor it sealed in `sealed` (for
// InstallNext). Unless `evenIfEmpty`, a buffer without records stays open.
bool SealCurrentBuffer(SessionSlot& slot, uint32_t lane, bool evenIfEmpty, uint64_t& sealed);

// A lane that never had a buffer: its cursor is sealed and names none.
bool LaneIdle(uint64_t cursor);

// Session start: every descriptor not abandoned becomes unallocated, no
// lane's cursor names a buffer. Then `count` buffers are allocated.
void ResetSlot(SessionSlot& slot, uint32_t generation, uint32_t bufferBytes);
// Allocates one more buffer; false at the limit or out of memory.
bool AddBuffer(SessionSlot& slot, uint32_t maximumBuffers);

// Free buffers become retired, so that nothing is installed any more.
void RetireFreeBuffers(SessionSlot& slot);
// After the session closed: the memory of every buffer not abandoned.
void ReleaseBufferMemory(SessionSlot& slot);

struct PoolCounts {
    uint32_t Usable;   // allocated and not abandoned
    uint32_t Free;
    uint32_t Pending;  // current, full or being written
};
PoolCounts CountBuffers(const SessionSlot& slot);

}  // namespace ksv_etw
