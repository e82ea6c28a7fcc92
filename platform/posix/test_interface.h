// What tests may do to the emulated platform that no Windows API offers:
// play the kernel, set the clock and the registry, inject faults.
// Only the test build of the platform library (kestov_platform_testing,
// never installed) has these, in test_hooks/; it carries the shipped one's
// soname, so that a test that loads the Kestov shared object by path
// reaches the same facility instance it uses.
#pragma once

#include "platform/posix/fault_injection.h"
#include "platform/posix/win_trace.h"

namespace ksv_test {

// One kernel event, written into the running "NT Kernel Logger" session as
// the kernel would write it. TimeStamp 0 means "stamp it with the clock".
// ProcessorNumber is the processor that recorded it, which a consumer
// finds in the event's BufferContext.
struct KernelEvent {
    GUID Guid;
    UCHAR Type;
    UCHAR Level;
    USHORT Version;
    ULONG ThreadId;
    ULONG ProcessId;
    ULONG64 TimeStamp;
    const void* Payload;
    ULONG PayloadLength;
    USHORT ProcessorNumber;
};

// ERROR_SUCCESS when written; ERROR_WMI_INSTANCE_NOT_FOUND when no kernel
// session runs in this process; other errors as TraceEvent gives them.
KSV_PLATFORM_API ULONG InjectKernelEvent(const KernelEvent& event);

// Replaces the facility's clock: every time stamp it takes reads `ticks`,
// and new log files record `frequency` (ticks per second) as PerfFreq;
// frequency 0 is recorded as 0.
KSV_PLATFORM_API void SetTestClock(ULONG64 ticks, ULONG64 frequency);
KSV_PLATFORM_API void UseRealClock();

// Which source feeds the kernel session of this process from its next
// start: the events injected above (true) or the Linux kernel (false).
// Without a call, KESTOV_KERNEL_SOURCE=injected|kernel decides, else the
// injected source serves while the test clock is set or once this process
// has called InjectKernelEvent, else the kernel.
KSV_PLATFORM_API void UseInjectedKernelSource(bool injected);

// How kernel sessions started from now on store their buffers in the file:
// compactly (true, the default and what the shipped library does) or plain,
// one session buffer to a file buffer, as other sessions do.
KSV_PLATFORM_API void StoreKernelBuffersCompactly(bool compact);

// Writes a plain sequential log file `plainPath` again as the kernel
// session would have stored it compactly, at `compactPath`: the same header
// buffer, its data buffers coded in sequence order. What it did, with the
// thread CPU time the coding alone took.
struct RecodeStatistics {
    ULONG64 Events;
    ULONG64 PlainBuffers;
    ULONG64 CompactBuffers;
    ULONG64 CodingCpuNanoseconds;
};
KSV_PLATFORM_API ULONG RecodeKernelFile(const char* plainPath, const char* compactPath, RecodeStatistics& statistics);

// ERROR_SUCCESS when this process may trace the Linux kernel through
// tracefs, else ERROR_ACCESS_DENIED (StartTraceW of the kernel logger then
// fails with it).
KSV_PLATFORM_API ULONG KernelTracingStatus();

// What the kernel reader did in the current or latest capture.
struct KernelSourceStatistics {
    ULONG64 RecordsRead;     // raw tracefs records
    ULONG64 EventsWritten;   // kernel logger events written into the session
    ULONG64 EventsLost;      // kernel overruns, full queues, no free buffer
    ULONG64 PagesRead;
    ULONG64 ReaderCpuNanoseconds;
    ULONG64 CaptureNanoseconds;
};
KSV_PLATFORM_API void GetKernelSourceStatistics(KernelSourceStatistics& statistics);

// Whether the kernel reader records what a wait is made of (the switched-out
// thread's state and priorities, wake-ups, the faults and block I/O behind a
// disk wait, thread names) from the next start: on by default; off, it
// records the switches' thread ids alone, as a baseline of its cost.
KSV_PLATFORM_API void RecordKernelWaits(bool record);

// The kernel reader keeps its tracefs instance, switched off, from a stop to
// the process's next start, and the process's end removes it. This removes
// it now, as the end would, and returns once it is gone.
KSV_PLATFORM_API void ReleaseKernelInstance();

// The registry value "~MHz" of processor 0: a fixed value, absent, or (the
// default) read from the machine. KESTOV_REGISTRY_MHZ in the environment does
// the same for a whole process: a number, or "none".
KSV_PLATFORM_API void SetRegistryMHz(DWORD value);
KSV_PLATFORM_API void RemoveRegistryMHz();
KSV_PLATFORM_API void UseMachineMHz();

// Fault injection: the Nth call (from 1) of a kind fails, once or that call
// and every later one. Arming a kind restarts its count; calls of a kind are
// counted while it is armed.
using FaultKind = ksv_fault::Kind;
enum class FaultMode { Once, Always };
KSV_PLATFORM_API void FailNthCall(FaultKind kind, unsigned long n, FaultMode mode);
// Calls of `kind` counted since it was armed.
KSV_PLATFORM_API unsigned long FaultCallCount(FaultKind kind);
KSV_PLATFORM_API void ClearFaults();

}  // namespace ksv_test
