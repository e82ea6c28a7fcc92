// The library's private session as the facility reports it while a host
// captures: whether it runs, and how many markers it has lost.
#pragma once

#include "platform/platform.h"

// The query's status (ERROR_SUCCESS while the session runs); `lost` is set
// from the session's count.
inline ULONG QueryMarkerSession(ULONG& lost)
{
    alignas(8) unsigned char block[4096] = {};
    auto* properties = reinterpret_cast<EVENT_TRACE_PROPERTIES*>(block);
    properties->Wnode.BufferSize = sizeof block;
    properties->LoggerNameOffset = sizeof(EVENT_TRACE_PROPERTIES);
    properties->LogFileNameOffset = sizeof(EVENT_TRACE_PROPERTIES) + 1024;
    const ULONG status = ControlTraceW(0, KSV_W("Marlowen Kestov Logger"), properties, EVENT_TRACE_CONTROL_QUERY);
    lost = properties->EventsLost;
    return status;
}
