// The kernel event source that tests drive through InjectKernelEvent, and
// the choice between it and the Linux kernel: in the test build only.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/posix/etw/facility/clock.h"
#include "platform/posix/etw/facility/event_writer.h"
#include "platform/posix/etw/facility/kernel_event_source.h"
#include "platform/posix/etw/logfile/trace_file_format.h"
#include "platform/posix/test_interface.h"

namespace ksv_etw {

namespace {

class TestKernelSource final : public KernelEventSource {
public:
    ULONG Start(const KernelSessionInfo& session) override
    {
        if (!InjectedKernelSourceChosen()) {
            return ERROR_SUCCESS;
        }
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

// -1 unset, 0 the real kernel, 1 injected.
std::atomic<int> InjectedChoice{-1};
// Set by the first InjectKernelEvent: a process that plays the kernel once
// keeps doing so in its later sessions.
std::atomic<bool> InjectedBefore{false};

}  // namespace

bool InjectedKernelSourceChosen()
{
    const int choice = InjectedChoice.load(std::memory_order_acquire);
    if (choice >= 0) {
        return choice == 1;
    }
    const char* variable = std::getenv("KESTOV_KERNEL_SOURCE");
    if (variable != nullptr && std::strcmp(variable, "injected") == 0) {
        return true;
    }
    if (variable != nullptr && std::strcmp(variable, "kernel") == 0) {
        return false;
    }
    // A test clock and the kernel's clock cannot share a trace.
    return EventProcess.TestClockActive.load(std::memory_order_acquire) || InjectedBefore.load(std::memory_order_acquire);
}

KernelEventSource* const* KernelEventSources(size_t& count)
{
    // Each source starts only when it is the chosen one.
    static KernelEventSource* const sources[] = {&TheTestSource(), &RealKernelSource()};
    count = sizeof sources / sizeof sources[0];
    return sources;
}

}  // namespace ksv_etw

namespace ksv_test {

void UseInjectedKernelSource(bool injected)
{
    ksv_etw::InjectedChoice.store(injected ? 1 : 0, std::memory_order_release);
}

ULONG InjectKernelEvent(const KernelEvent& event)
{
    using namespace ksv_etw;
    InjectedBefore.store(true, std::memory_order_release);
    const TRACEHANDLE session = TheTestSource().Current();
    if (session == 0) {
        return ERROR_WMI_INSTANCE_NOT_FOUND;
    }
    if ((event.Payload == nullptr && event.PayloadLength != 0) ||
        event.PayloadLength > 0xFFFFu - EventHeaderSize) {
        return ERROR_INVALID_PARAMETER;
    }
    EVENT_TRACE_HEADER header;
    std::memset(&header, 0, sizeof header);
    header.Class.Type = event.Type;
    header.Class.Level = event.Level;
    header.Class.Version = event.Version;
    header.ThreadId = event.ThreadId;
    header.ProcessId = event.ProcessId;
    header.TimeStamp.QuadPart = static_cast<LONGLONG>(event.TimeStamp);
    header.Guid = event.Guid;
    header.Flags = WNODE_FLAG_TRACED_GUID;
    const ULONG result = WriteKernelEvent(session, header, event.ProcessorNumber, event.Payload, event.PayloadLength);
    // A session that stopped while this ran is as good as none.
    return result == ERROR_INVALID_HANDLE ? ERROR_WMI_INSTANCE_NOT_FOUND : result;
}

}  // namespace ksv_test
