#include "platform/posix/etw/facility/thread_identity.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace ksv_etw {

__thread uint32_t CachedThreadId __attribute__((tls_model("initial-exec"))) = 0;
std::atomic<uint32_t> CachedProcessId{0};

uint32_t FetchThreadId()
{
    CachedThreadId = static_cast<uint32_t>(syscall(SYS_gettid));
    return CachedThreadId;
}

uint32_t FetchProcessId()
{
    const uint32_t id = static_cast<uint32_t>(getpid());
    CachedProcessId.store(id, std::memory_order_relaxed);
    return id;
}

void ResetIdentityAfterFork()
{
    // Only the forking thread lives on in the child, so its cache is the only one.
    CachedThreadId = 0;
    CachedProcessId.store(0, std::memory_order_relaxed);
}

}  // namespace ksv_etw
