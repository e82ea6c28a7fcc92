// What tests may do to the emulated platform that no Windows API offers:
// play the kernel, set the clock and the registry, move the system drive.
// Exported by the platform library, so that a test that loads the Kestov
// shared object by path reaches the same facility instance it uses.
#pragma once

#include "platform/posix/win_trace.h"

namespace ksv_test {

// One kernel event, written into the running "NT Kernel Logger" session as
// the kernel would write it. TimeStamp 0 means "stamp it with the clock".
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
};

// ERROR_SUCCESS when written; ERROR_WMI_INSTANCE_NOT_FOUND when no kernel
// session runs in this process; other errors as TraceEvent gives them.
KSV_PLATFORM_API ULONG InjectKernelEvent(const KernelEvent& event);

// Replaces the facility's clock: every time stamp it takes reads `ticks`,
// and new log files record `frequency` (ticks per second) as PerfFreq;
// frequency 0 is recorded as 0.
KSV_PLATFORM_API void SetTestClock(ULONG64 ticks, ULONG64 frequency);
KSV_PLATFORM_API void UseRealClock();

// The registry value "~MHz" of processor 0: a fixed value, absent, or (the
// default) read from the machine. KESTOV_REGISTRY_MHZ in the environment does
// the same for a whole process: a number, or "none".
KSV_PLATFORM_API void SetRegistryMHz(DWORD value);
KSV_PLATFORM_API void RemoveRegistryMHz();
KSV_PLATFORM_API void UseMachineMHz();

}  // namespace ksv_test
