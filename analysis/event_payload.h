// Bounded reads from an event's payload, at the offsets of the layouts in
// events/kernel_events.h. The facility gives no alignment guarantee for
// MofData, so fields are copied out, never read through a cast, and only
// those that the payload reaches.
#pragma once

#include <cstddef>
#include <cstring>

#include "events/kernel_events.h"
#include "platform/platform.h"

// Copies `size` bytes at byte `offset` of the payload into `target`; false,
// leaving `target` unchanged, when the payload does not reach that far.
inline bool ReadPayloadBytes(const EVENT_TRACE* event, size_t offset, void* target, size_t size)
{
    if (event->MofData == nullptr || offset > event->MofLength || size > event->MofLength - offset) {
        return false;
    }
    std::memcpy(target, static_cast<const unsigned char*>(event->MofData) + offset, size);
    return true;
}

template <typename Value>
inline bool ReadPayloadValue(const EVENT_TRACE* event, size_t offset, Value& value)
{
    return ReadPayloadBytes(event, offset, &value, sizeof(Value));
}

// The event's timestamp as the unsigned tick count the analysis works with.
inline ULONG64 EventTime(const EVENT_TRACE* event)
{
    return static_cast<ULONG64>(event->Header.TimeStamp.QuadPart);
}
