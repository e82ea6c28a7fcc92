// Sources of the kernel session's events: each feeds events into the
// running kernel session as the kernel would. The shipped platform library
// has one, the Linux kernel read through tracefs (real_kernel_source.cpp);
// its test build adds the source that InjectKernelEvent drives
// (test_hooks/test_kernel_source.cpp), which serves a session when
// InjectedKernelSourceChosen().
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/posix/etw/facility/event_writer.h"
#include "platform/posix/etw/facility/property_block.h"

namespace ksv_test {
struct KernelSourceStatistics;
}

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
    // Before the session is made: ERROR_ACCESS_DENIED when this process may
    // not trace what the source reads.
    virtual ULONG MayStart() { return ERROR_SUCCESS; }
    // The kernel session of this process started; an error fails StartTraceW.
    virtual ULONG Start(const KernelSessionInfo& session) = 0;
    // The session stops: no event may be written after this returns.
    virtual void Stop() = 0;
    // The process ends its sessions for good (exit, unload): what a stop
    // kept for the next start goes.
    virtual void Release() {}
};

KernelEventSource* const* KernelEventSources(size_t& count);

KernelEventSource& RealKernelSource();

// Always false in the shipped library. In the test build the injected
// source serves kernel sessions when the test interface asked for it
// (UseInjectedKernelSource), else when KESTOV_KERNEL_SOURCE is "injected"
// (a test's whole process), else while the test clock is set or once the
// process has injected an event; otherwise the real kernel does.
bool InjectedKernelSourceChosen();

// What the tracefs reader did in the current or latest capture, and whether
// this process may trace the kernel (ERROR_SUCCESS or ERROR_ACCESS_DENIED):
// the test interface reports them.
void ReadKernelSourceStatistics(ksv_test::KernelSourceStatistics& statistics);
ULONG KernelTracingStatus();
// Whether the tracefs reader records what a wait is made of (the old
// thread's state, wake-ups, thread names) from its next start: on unless a
// benchmark's baseline turns it off.
void RecordKernelWaits(bool record);

// Writes one event into the kernel session `handle` with the header's
// thread, process and (unless 0) time stamp, recorded on `processor`.
ULONG WriteKernelEvent(TRACEHANDLE handle, const EVENT_TRACE_HEADER& header, uint16_t processor,
                       const void* payload, uint32_t payloadLength);

// Counts one event that a source gave up on as lost by session `handle`,
// as one that found no free buffer is.
void CountKernelEventLost(TRACEHANDLE handle);

// Where the calling thread's records into session `handle` go (see
// CallerBufferPlace and OpenCallerBuffer): a source whose buffers must each
// stand alone (a circular file drops the oldest) begins every buffer with
// what the others would otherwise lack.
BufferPlace KernelBufferPlace(TRACEHANDLE handle);
bool OpenKernelBuffer(TRACEHANDLE handle);

}  // namespace ksv_etw
