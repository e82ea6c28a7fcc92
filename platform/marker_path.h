// Lines of the platform's own that an event's path reads first. A caller
// that keeps their places beside its own hot words asks for them before its
// call into the platform, so that their misses after a sleep overlap the
// fetch of the platform's code instead of following it. Only hints: a stale
// address costs nothing, since a prefetch never faults.
#pragma once

#include <atomic>
#include <cstdint>

namespace ksv_platform {

struct MarkerPathLines {
    // The process's line: the clock's entry, the process id, the thread offset.
    std::atomic<const void*> ProcessLine{nullptr};
    // The calling thread's line, from its thread pointer: its id, its lane
    // and where its last record ended, which name the lines read next.
    std::atomic<intptr_t> ThreadLineOffset{0};
};

#ifdef _WIN32
// The system's own code: nothing of it to name.
inline void FindMarkerPathLines(MarkerPathLines&) {}
inline void PrefetchMarkerPath(const MarkerPathLines&) {}
#else
#include "platform/posix/win_system.h"

// Fills `lines`; called where a provider registers, never on an event's path.
KSV_PLATFORM_API void FindMarkerPathLines(MarkerPathLines& lines);

inline void PrefetchMarkerPath(const MarkerPathLines& lines)
{
    __builtin_prefetch(lines.ProcessLine.load(std::memory_order_relaxed));
    __builtin_prefetch(static_cast<const char*>(__builtin_thread_pointer()) +
                       lines.ThreadLineOffset.load(std::memory_order_relaxed));
}
#endif

}  // namespace ksv_platform
