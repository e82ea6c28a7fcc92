// Which handler of CTraceLogManager reads an event: one row per event kind,
// by class and type.
#pragma once

#include "analysis/trace_log_manager.h"
#include "platform/platform.h"

// A row's type that matches every type of its class.
constexpr int AnyEventType = -1;

struct EventHandlerRow {
    GUID ClassGuid;
    int Type;  // the Class.Type, or AnyEventType
    // Whether the event takes part in the time order check: every kind but
    // the log-file header, which leads its file whatever its time.
    bool OrderChecked;
    // Null for a kind that is known and left alone: neither handled nor
    // counted as unknown.
    void (CTraceLogManager::*Handler)(const EVENT_TRACE* event);
};

// The first row for the event's class and type, or null for an unknown kind.
const EventHandlerRow* FindEventHandler(const EVENT_TRACE_HEADER& header);
