// Lines of the platform's own that an event's path reads first. A caller
// that keeps their addresses beside its own hot words asks for them before
// its call into the platform, so that their misses after a sleep overlap the
// fetch of the platform's code instead of following it. Only hints: a stale
// address costs nothing, since a prefetch never faults.
#pragma once

#include <atomic>

namespace ksv_platform {

struct MarkerPathLines {
    std::atomic<const void*> Line[2]{};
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
    __builtin_prefetch(lines.Line[0].load(std::memory_order_relaxed));
    __builtin_prefetch(lines.Line[1].load(std::memory_order_relaxed));
}
#endif

}  // namespace ksv_platform
