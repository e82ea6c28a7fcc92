// The kernel event source that tests drive through InjectKernelEvent.
#include <atomic>
#include <cstring>

#include "platform/posix/etw/event_writer.h"
#include "platform/posix/etw/kernel_event_source.h"
#include "platform/posix/etw/trace_file_format.h"
#include "platform/posix/test_interface.h"

namespace ksv_etw {

namespace {

// Remembers the handle of the session that started it, 0 standing for none. The handle is atomic,
// so Start, Stop and an injecting thread may overlap; Start ignores the rest of the session info.
class TestKernelSource final : public KernelEventSource {
public:
    ULONG Start(const KernelSessionInfo& session) override
    {
        Session.store(session.Handle, std::memory_order_release);
        return ERROR_SUCCESS;
    }
    void Stop() override { Session.store(0, std::memory_order_release); }
    TRACEHANDLE Current() const { return Session.load(std::memory_order_acquire); }

private:
    std::atomic<TRACEHANDLE> Session{0};
};

// Never destroyed, so that a session stopped at process exit can still stop it.
TestKernelSource& TheTestSource()
{
    static TestKernelSource* source = new TestKernelSource;
    return *source;
}

}  // namespace

KernelEventSource* const* KernelEventSources(size_t& count)
{
    // Static, because callers receive a pointer to the array itself.
    static KernelEventSource* const sources[] = {&TheTestSource()};
    count = sizeof sources / sizeof sources[0];
    return sources;
}

ULONG WriteKernelEvent(TRACEHANDLE handle, const EVENT_TRACE_HEADER& header, const void* payload,
                       uint32_t payloadLength)
{
    uint32_t generation;
    // The lookup also fills in `generation`, which goes on to WriteRecord together with the slot.
    // A handle without an accepting slot ends here with ERROR_INVALID_HANDLE.
    SessionSlot* slot = AcceptingSlot(handle, generation);
    if (slot == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    return WriteRecord(*slot, generation, header, payload, payloadLength, Stamp::Kernel);
}

}  // namespace ksv_etw

namespace ksv_test {

ULONG InjectKernelEvent(const KernelEvent& event)
{
    using namespace ksv_etw;
    // Read once, so the check and the write below use the same handle even if Stop runs in
    // between.
    const TRACEHANDLE session = TheTestSource().Current();
    if (session == 0) {
        return ERROR_WMI_INSTANCE_NOT_FOUND;
    }
    // A record's Size is a 16-bit count of header plus payload, so with a 48-byte header the
    // payload may have at most 65487 bytes. A null payload is accepted when its length is 0.
    if ((event.Payload == nullptr && event.PayloadLength != 0) ||
        event.PayloadLength > 0xFFFFu - EventHeaderSize) {
        return ERROR_INVALID_PARAMETER;
    }
    EVENT_TRACE_HEADER header;
    // Zeroed first, so fields not assigned below, such as Size, reach WriteKernelEvent as 0.
    std::memset(&header, 0, sizeof header);
    header.Class.Type = event.Type;
    header.Class.Level = event.Level;
    header.Class.Version = event.Version;
    header.ThreadId = event.ThreadId;
    header.ProcessId = event.ProcessId;
    header.TimeStamp.QuadPart = static_cast<LONGLONG>(event.TimeStamp);
    header.Guid = event.Guid;
    header.Flags = WNODE_FLAG_TRACED_GUID;
    const ULONG result = WriteKernelEvent(session, header, event.Payload, event.PayloadLength);
    // A session that stopped while this ran is as good as none.
    return result == ERROR_INVALID_HANDLE ? ERROR_WMI_INSTANCE_NOT_FOUND : result;
}

}  // namespace ksv_test
