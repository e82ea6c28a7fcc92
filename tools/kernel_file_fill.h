// How much of the kernel logger's circular file a capture has filled since
// a moment (a dropout), from the facility's query of the session, as a host
// asks it of "NT Kernel Logger" by name (ControlTraceW with
// EVENT_TRACE_CONTROL_QUERY; on Linux the facility's shared library is the
// host's and the Kestov library's both, so a host's query finds the
// library's session). The file keeps the newest buffers: once what came
// after the dropout fills it, the dropout is gone. A host that stops at a
// safe share keeps the dropout and some of what led to it.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/platform.h"

struct KernelFileFill {
    bool Known = false;
    uint32_t BuffersWritten = 0;  // to the file so far
    uint32_t BuffersInUse = 0;    // filled or being filled: they reach the file at the stop
    uint32_t BufferBytes = 0;
    uint64_t FileBytes = 0;       // the circular file's limit
    uint32_t EventsLost = 0;
};

// Stopped at half the file, the dropout keeps about as much again before it.
constexpr double SafeKernelFileShare = 0.5;

inline KernelFileFill QueryKernelFileFill()
{
    alignas(8) unsigned char block[sizeof(EVENT_TRACE_PROPERTIES) + 2048] = {};
    auto* properties = reinterpret_cast<EVENT_TRACE_PROPERTIES*>(block);
    properties->Wnode.BufferSize = sizeof block;
    properties->LoggerNameOffset = sizeof(EVENT_TRACE_PROPERTIES);
    properties->LogFileNameOffset = sizeof(EVENT_TRACE_PROPERTIES) + 1024;
    KernelFileFill fill;
    if (ControlTraceW(0, KERNEL_LOGGER_NAMEW, properties, EVENT_TRACE_CONTROL_QUERY) != ERROR_SUCCESS ||
        properties->BufferSize == 0 || properties->MaximumFileSize == 0) {
        return fill;
    }
    fill.Known = true;
    fill.BuffersWritten = properties->BuffersWritten;
    fill.EventsLost = properties->EventsLost;
    fill.BuffersInUse = properties->NumberOfBuffers > properties->FreeBuffers
                            ? properties->NumberOfBuffers - properties->FreeBuffers
                            : 0;
    fill.BufferBytes = properties->BufferSize * 1024u;
    fill.FileBytes = static_cast<uint64_t>(properties->MaximumFileSize) * 1024u * 1024u;
    return fill;
}

// The share of the file that what came after `mark` takes once the capture
// stops now; 0 when either query failed.
inline double KernelFileShareSince(const KernelFileFill& mark, const KernelFileFill& now)
{
    if (!mark.Known || !now.Known || now.FileBytes == 0) {
        return 0;
    }
    const uint64_t buffers = static_cast<uint64_t>(now.BuffersWritten - mark.BuffersWritten) + now.BuffersInUse;
    return static_cast<double>(buffers * now.BufferBytes) / static_cast<double>(now.FileBytes);
}
