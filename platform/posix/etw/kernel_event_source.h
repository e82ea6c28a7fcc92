// Sources of the kernel session's events. The kernel logger has no kernel
// of ours behind it: each source feeds events into the running kernel
// session as the kernel would. Today that is the test source
// (InjectKernelEvent); a source reading the Linux kernel through tracefs
// can join it behind the same interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/posix/etw/property_block.h"

namespace ksv_etw {

struct KernelSessionInfo {
    TRACEHANDLE Handle;
    uint32_t EnableFlags;
    uint32_t GroupMasks[MaxGroupMasks];  // what the controller asked for
    uint32_t GroupMaskCount;
};

class KernelEventSource {
public:
    virtual ~KernelEventSource() = default;
    // The kernel session of this process started; an error fails StartTraceW.
    virtual ULONG Start(const KernelSessionInfo& session) = 0;
    // The session stops: no event may be written after this returns.
    virtual void Stop() = 0;
};

KernelEventSource* const* KernelEventSources(size_t& count);

// Writes one event into the kernel session `handle` with the header's
// thread, process and (unless 0) time stamp.
ULONG WriteKernelEvent(TRACEHANDLE handle, const EVENT_TRACE_HEADER& header, const void* payload,
                       uint32_t payloadLength);

}  // namespace ksv_etw
