// The form of a session's TRACEHANDLE.
//
//   bits  0..5   slot of the session table
//   bits  6..23  generation of the session in that slot (1..0x3FFFE), so a
//                handle of a stopped session never names its successor
//   bits 24..31  enable level   } only in the handle that a provider gets
//   bits 32..63  enable flags   } with its enable request (GetTraceEnable*)
//
// A controller's handle has level and flags 0. TraceEvent ignores both.
#pragma once

#include <cstdint>

#include "platform/posix/win_trace.h"

namespace ksv_etw {

constexpr uint32_t MaxSessions = 64;
constexpr uint32_t MaxGeneration = 0x3FFFE;

inline TRACEHANDLE MakeSessionHandle(uint32_t slot, uint32_t generation)
{
    return static_cast<TRACEHANDLE>(slot) | (static_cast<TRACEHANDLE>(generation) << 6);
}

inline TRACEHANDLE MakeProviderHandle(TRACEHANDLE session, uint32_t flags, uint8_t level)
{
    return (session & 0xFFFFFFull) | (static_cast<TRACEHANDLE>(level) << 24) |
           (static_cast<TRACEHANDLE>(flags) << 32);
}

inline uint32_t HandleSlot(TRACEHANDLE handle)
{
    return static_cast<uint32_t>(handle & 0x3F);
}

inline uint32_t HandleGeneration(TRACEHANDLE handle)
{
    return static_cast<uint32_t>((handle >> 6) & 0x3FFFF);
}

inline bool IsWellFormedHandle(TRACEHANDLE handle)
{
    const uint32_t generation = HandleGeneration(handle);
    return generation != 0 && generation <= MaxGeneration;
}

inline uint32_t HandleEnableFlags(TRACEHANDLE handle)
{
    return static_cast<uint32_t>(handle >> 32);
}

inline uint8_t HandleEnableLevel(TRACEHANDLE handle)
{
    return static_cast<uint8_t>((handle >> 24) & 0xFF);
}

}  // namespace ksv_etw
