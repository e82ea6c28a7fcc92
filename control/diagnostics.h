// Process-wide state of the diagnostics lifecycle.
#pragma once

#include <atomic>

#include "platform/platform.h"

enum : LONG { Idle = 0, Capturing = 1, Stopped = 2 };

constexpr size_t TracePathCapacity = 260;  // wide characters, terminator included

extern std::atomic<LONG> DiagnosticsState;
extern std::atomic<LONG> DiagnosticsLockReady;
extern CRITICAL_SECTION DiagnosticsLock;
// Clock rate of processor 0 in MHz as the registry gave it when the library
// was loaded; never 0 after that.
extern ULONG ProcessorMHzAtLoad;
extern WCHAR KernelTracePath[TracePathCapacity];
extern WCHAR PrivateTracePath[TracePathCapacity];

class CTraceLogManager;
// The analysis of every report, one of the library's static objects
// (library_lifetime.cpp).
extern CTraceLogManager TraceLogManager;

// Load and unload steps of the library.
void AttachDiagnostics();
void DetachDiagnostics();
