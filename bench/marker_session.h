// The library's private session as the facility reports it while a host
// captures: whether it runs, and how many markers it has lost.
#pragma once

#include "platform/platform.h"
#include "support/session_properties.h"

// The query's status (ERROR_SUCCESS while the session runs); `lost` is set
// from the session's count.
inline ULONG QueryMarkerSession(ULONG& lost)
{
    ksv_support::SessionProperties block = ksv_support::SessionProperties::ForControl();
    EVENT_TRACE_PROPERTIES* properties = block.Properties();
    const ULONG status = ControlTraceW(0, KSV_W("Marlowen Kestov Logger"), properties, EVENT_TRACE_CONTROL_QUERY);
    lost = properties->EventsLost;
    return status;
}
