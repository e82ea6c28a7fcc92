// The one way a kernel event source writes into the kernel session.
#include "platform/posix/etw/facility/clock.h"
#include "platform/posix/etw/facility/controller.h"
#include "platform/posix/etw/facility/event_writer.h"
#include "platform/posix/etw/facility/kernel_event_source.h"
#include "platform/posix/etw/facility/session_writer.h"

namespace ksv_etw {

ULONG WriteKernelEvent(TRACEHANDLE handle, const EVENT_TRACE_HEADER& header, uint16_t processor,
                       const void* payload, uint32_t payloadLength)
{
    uint32_t generation;
    SessionSlot* slot = AcceptingSlot(handle, generation);
    if (slot == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    // The session may still end after the check above; WriteRecord compares the generation with
    // the buffer's own and then returns ERROR_INVALID_HANDLE too.
    return WriteRecord(*slot, generation, header, payload, payloadLength, Stamp::Kernel, processor);
}

uint64_t ReadSessionClock()
{
    return ReadClock();
}

void CountKernelEventsLost(TRACEHANDLE handle, uint64_t events)
{
    uint32_t generation;
    SessionSlot* slot = AcceptingSlot(handle, generation);
    // Once the handle's session is over the count is dropped, not charged to a later session in
    // the same slot.
    if (slot != nullptr) {
        AddLost(*slot, generation, events);
    }
}

void WakeKernelSessionWriter(TRACEHANDLE handle)
{
    // Only the handle's slot number matters here; its generation is not looked at.
    RequestService(ControlOf(HandleSlot(handle)));
}

}  // namespace ksv_etw
