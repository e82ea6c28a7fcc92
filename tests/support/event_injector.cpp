#include "support/event_injector.h"

#include "platform/posix/test_interface.h"

namespace ksv_support {

Payload& Payload::Put(uint64_t value, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        Data.push_back(static_cast<uint8_t>(i < 8 ? value >> (8 * i) : 0));
    }
    return *this;
}

Payload& Payload::Text(const char* text)
{
    for (; *text != 0; ++text) {
        U16(static_cast<unsigned char>(*text));
    }
    return U16(0);
}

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
    event.Payload = payload.Data.data();
    event.PayloadLength = static_cast<ULONG>(payload.Data.size());
    return ksv_test::InjectKernelEvent(event);
}

}  // namespace ksv_support
