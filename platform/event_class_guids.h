// The event classes of events/kernel_events.h as the platform's GUIDs, for
// the facility's calls and the event headers, which take that type.
#pragma once

#include <cstring>

#include "events/kernel_events.h"
#include "platform/platform.h"

constexpr GUID EventTraceGuid = AsGuid<GUID>(EventTraceClass);
constexpr GUID ThreadGuid = AsGuid<GUID>(ThreadClass);
constexpr GUID PerfInfoGuid = AsGuid<GUID>(PerfInfoClass);
constexpr GUID ImageLoadGuid = AsGuid<GUID>(ImageLoadClass);
constexpr GUID DiagnosticEventClassGuid = AsGuid<GUID>(DiagnosticEventClass);

// Compares two class identifiers as whole 16-byte values.
inline bool SameGuid(const GUID& a, const GUID& b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
