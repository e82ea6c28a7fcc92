// The shipped platform library's side of the test hooks: no call fails on
// purpose, "~MHz" is the machine's, and the kernel session has one source,
// the Linux kernel, whose file holds compact buffers. The test build links
// test_hooks/ in place of this file.
#include "platform/posix/etw/facility/kernel_event_source.h"
#include "platform/posix/etw/facility/session_file_writer.h"
#include "platform/posix/fault_injection.h"
#include "platform/posix/registry_override.h"

namespace ksv_fault {

bool ShouldFail(Kind)
{
    return false;
}

}  // namespace ksv_fault

namespace ksv_registry {

Override ClockOverride(DWORD&)
{
    return Override::None;
}

}  // namespace ksv_registry

namespace ksv_etw {

bool InjectedKernelSourceChosen()
{
    return false;
}

bool KernelBuffersCompact()
{
    return true;
}

KernelEventSource* const* KernelEventSources(size_t& count)
{
    static KernelEventSource* const sources[] = {&RealKernelSource()};
    count = 1;
    return sources;
}

}  // namespace ksv_etw
