// Finds the host maker's tracing library when Kestov is loaded, binds its
// entry points and asks it once whether it is active. Nothing else in the
// library uses the result.
#pragma once

#include "platform/platform.h"

constexpr int TraceEntryPointCount = 15;
constexpr int TRACE_ENTRY_MISSING = -1501;
constexpr int TRACE_LIB_NOT_LOADED = -1502;

extern FARPROC TraceEntryPoints[TraceEntryPointCount];
extern ULONG TraceLibraryActive;
// The entry point names, in the order they are resolved.
extern const char* const TraceEntryPointNames[TraceEntryPointCount];

class TraceLibraryBinding {
public:
    TraceLibraryBinding();
    ~TraceLibraryBinding();
    TraceLibraryBinding(const TraceLibraryBinding&) = delete;
    TraceLibraryBinding& operator=(const TraceLibraryBinding&) = delete;

    void BindTraceLibrary();
    int ResolveTraceEntry(const char* name, FARPROC* slot);
    int LoadTraceLibrary();
    static HMODULE LoadLibraryFromPath(const char* path);

    char* TraceLibraryName;
    HMODULE TraceLibraryModule;
};

// The one binding of the process (the first of the library's static objects).
extern TraceLibraryBinding TraceLibrary;
