#include "platform/posix/etw/facility/thread_identity.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace ksv_etw {

uint32_t FetchThreadId()
{
    EventThread.ThreadId = static_cast<uint32_t>(syscall(SYS_gettid));
    return EventThread.ThreadId;
}

uint32_t FetchProcessId()
{
    const uint32_t id = static_cast<uint32_t>(getpid());
    EventProcess.ProcessId.store(id, std::memory_order_relaxed);
    return id;
}

void ResetIdentityAfterFork()
{
    // Only the forking thread lives on in the child, so its cache is the only one.
    EventThread.ThreadId = 0;
    EventProcess.ProcessId.store(0, std::memory_order_relaxed);
}

}  // namespace ksv_etw
