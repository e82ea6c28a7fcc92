// Sources of the kernel session's events: each feeds events into the
// running kernel session as the kernel would. The shipped platform library
// has one, the Linux kernel read through tracefs (real_kernel_source.cpp);
// its test build adds the source that InjectKernelEvent drives
// (test_hooks/test_kernel_source.cpp), which serves a session when
// InjectedKernelSourceChosen().
//
// This header is all that the facility offers a kernel event source: the
// session it serves, its clock, and the calls that write into the session.
// The sessions' slots, buffers and writer threads stay the facility's own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/posix/etw/facility/property_block.h"
#include "platform/posix/win_trace.h"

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

// The facility's clock (CLOCK_MONOTONIC in nanoseconds, or the test clock):
// what every session stamps, and what a source's times must be in.
uint64_t ReadSessionClock();

// Writes one event into the kernel session `handle` with the header's
// thread, process and (unless 0) time stamp, recorded on `processor`.
ULONG WriteKernelEvent(TRACEHANDLE handle, const EVENT_TRACE_HEADER& header, uint16_t processor,
                       const void* payload, uint32_t payloadLength);

// Counts `events` that a source gave up on (or that the kernel lost before
// the source saw them) as lost by session `handle`, as those that found no
// free buffer are.
void CountKernelEventsLost(TRACEHANDLE handle, uint64_t events);

// The session's writer thread looks at its buffers now: a source that may
// make system calls wakes it once it sealed a buffer.
void WakeKernelSessionWriter(TRACEHANDLE handle);

// Where the calling thread's records into session `handle` go: the buffer
// they are written into, named by its install (0 when none is open), and
// the bytes left in it. A source whose buffers must each stand alone (a
// circular file drops the oldest) begins every buffer with what the others
// would otherwise lack. OpenKernelBuffer seals that buffer unless it is
// still empty and installs the next; false when none is free.
struct KernelBufferRoom {
    uint64_t Buffer;
    uint32_t Room;
};
KernelBufferRoom KernelBufferPlace(TRACEHANDLE handle);
bool OpenKernelBuffer(TRACEHANDLE handle);

}  // namespace ksv_etw
