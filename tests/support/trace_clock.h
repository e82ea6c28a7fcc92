// What a provider stamps its events with: the facility's clock and the
// calling thread's id.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

#include "platform/platform.h"

namespace ksv_support {

inline uint32_t CurrentThreadId()
{
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

inline uint64_t ClockNow()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<uint64_t>(now.QuadPart);
}

}  // namespace ksv_support
