// The kernel sources' view of where their buffers begin.
#include "platform/posix/etw/facility/event_writer.h"
#include "platform/posix/etw/facility/kernel_event_source.h"

namespace ksv_etw {

KernelBufferRoom KernelBufferPlace(TRACEHANDLE handle)
{
    uint32_t generation;
    SessionSlot* slot = AcceptingSlot(handle, generation);
    if (slot == nullptr) {
        // A Buffer of 0 is also what a lane with no open buffer gives, so a source sees an ended
        // session and a missing buffer alike.
        return KernelBufferRoom{0, 0};
    }
    const BufferPlace place = CallerBufferPlace(*slot, generation);
    return KernelBufferRoom{place.Buffer, place.Room};
}

bool OpenKernelBuffer(TRACEHANDLE handle)
{
    uint32_t generation;
    SessionSlot* slot = AcceptingSlot(handle, generation);
    // False stands for an ended session as well as for no free buffer.
    return slot != nullptr && OpenCallerBuffer(*slot, generation);
}

}  // namespace ksv_etw
