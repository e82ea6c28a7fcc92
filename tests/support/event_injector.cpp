/*
 * Fills one kernel event record from its arguments, always with process id 4, and hands it to the
 * facility's test interface, whose status it returns.
 */
#include "support/event_injector.h"

#include "platform/posix/test_interface.h"

namespace ksv_support {

ULONG InjectEvent(const GUID& guid, UCHAR type, USHORT version, ULONG64 time, const Payload& payload, USHORT processor,
                  ULONG threadId)
{
    ksv_test::KernelEvent event{};
    event.ProcessorNumber = processor;
    event.Guid = guid;
    event.Type = type;
    event.Version = version;
    event.ThreadId = threadId;
    event.ProcessId = 4;
    event.TimeStamp = time;
    // Points into the caller's payload without a copy, so `payload` must outlive the call.
    event.Payload = payload.Data.data();
    event.PayloadLength = static_cast<ULONG>(payload.Data.size());
    return ksv_test::InjectKernelEvent(event);
}

}  // namespace ksv_support
