// Layouts that are written or read byte by byte, pinned to the 64-bit Windows
// layout. Both builds compile these, so the POSIX layer and the SDK headers
// cannot drift apart.
#pragma once

#include <cstddef>

// Fails the build when a type's size or a field's offset differs from the number given here, and
// adds no run-time code. The types are not declared here, so the platform header that declares
// them has to be included first, as platform/platform.h does. The sums chain: EVENT_TRACE_LOGFILEW
// embeds an EVENT_TRACE and a TRACE_LOGFILE_HEADER, so a wrong size in either moves the fields
// behind it.
static_assert(sizeof(WCHAR) == 2, "WCHAR is a 16-bit unit");
static_assert(sizeof(GUID) == 16, "GUID");
static_assert(sizeof(LARGE_INTEGER) == 8, "LARGE_INTEGER");
// On 64-bit Linux the compiler's own long has 8 bytes, so these types cannot simply be long there.
static_assert(sizeof(ULONG) == 4 && sizeof(LONG) == 4 && sizeof(DWORD) == 4, "32-bit longs");
static_assert(sizeof(TRACEHANDLE) == 8, "TRACEHANDLE");

static_assert(sizeof(WNODE_HEADER) == 48, "WNODE_HEADER");
static_assert(offsetof(WNODE_HEADER, BufferSize) == 0, "WNODE_HEADER.BufferSize");
static_assert(offsetof(WNODE_HEADER, HistoricalContext) == 8, "WNODE_HEADER.HistoricalContext");
static_assert(offsetof(WNODE_HEADER, Guid) == 24, "WNODE_HEADER.Guid");
static_assert(offsetof(WNODE_HEADER, ClientContext) == 40, "WNODE_HEADER.ClientContext");
static_assert(offsetof(WNODE_HEADER, Flags) == 44, "WNODE_HEADER.Flags");

// The first 48 bytes are the WNODE_HEADER, which is why BufferSize starts at 48.
static_assert(sizeof(EVENT_TRACE_PROPERTIES) == 120, "EVENT_TRACE_PROPERTIES");
static_assert(offsetof(EVENT_TRACE_PROPERTIES, BufferSize) == 48, "BufferSize");
static_assert(offsetof(EVENT_TRACE_PROPERTIES, MinimumBuffers) == 52, "MinimumBuffers");
static_assert(offsetof(EVENT_TRACE_PROPERTIES, MaximumBuffers) == 56, "MaximumBuffers");
static_assert(offsetof(EVENT_TRACE_PROPERTIES, MaximumFileSize) == 60, "MaximumFileSize");
static_assert(offsetof(EVENT_TRACE_PROPERTIES, LogFileMode) == 64, "LogFileMode");
static_assert(offsetof(EVENT_TRACE_PROPERTIES, FlushTimer) == 68, "FlushTimer");
static_assert(offsetof(EVENT_TRACE_PROPERTIES, EnableFlags) == 72, "EnableFlags");
static_assert(offsetof(EVENT_TRACE_PROPERTIES, EventsLost) == 88, "EventsLost");
static_assert(offsetof(EVENT_TRACE_PROPERTIES, BuffersWritten) == 92, "BuffersWritten");
// A handle of 8 bytes: 104 + 8 gives LogFileNameOffset at 112.
static_assert(offsetof(EVENT_TRACE_PROPERTIES, LoggerThreadId) == 104, "LoggerThreadId");
static_assert(offsetof(EVENT_TRACE_PROPERTIES, LogFileNameOffset) == 112, "LogFileNameOffset");
static_assert(offsetof(EVENT_TRACE_PROPERTIES, LoggerNameOffset) == 116, "LoggerNameOffset");

// TraceEvent takes the payload from right behind this header, so its size decides where event data
// begins: a Size of 60 means 12 bytes of data.
static_assert(sizeof(EVENT_TRACE_HEADER) == 48, "EVENT_TRACE_HEADER");
static_assert(offsetof(EVENT_TRACE_HEADER, Size) == 0, "Size");
static_assert(offsetof(EVENT_TRACE_HEADER, HeaderType) == 2, "HeaderType");
static_assert(offsetof(EVENT_TRACE_HEADER, MarkerFlags) == 3, "MarkerFlags");
static_assert(offsetof(EVENT_TRACE_HEADER, Class.Type) == 4, "Class.Type");
static_assert(offsetof(EVENT_TRACE_HEADER, Class.Level) == 5, "Class.Level");
static_assert(offsetof(EVENT_TRACE_HEADER, Class.Version) == 6, "Class.Version");
static_assert(offsetof(EVENT_TRACE_HEADER, ThreadId) == 8, "ThreadId");
static_assert(offsetof(EVENT_TRACE_HEADER, ProcessId) == 12, "ProcessId");
static_assert(offsetof(EVENT_TRACE_HEADER, TimeStamp) == 16, "TimeStamp");
static_assert(offsetof(EVENT_TRACE_HEADER, Guid) == 24, "Guid");
static_assert(offsetof(EVENT_TRACE_HEADER, ClientContext) == 40, "ClientContext");
// The same offset as WNODE_HEADER.Flags; TraceEvent tests WNODE_FLAG bits in this field.
static_assert(offsetof(EVENT_TRACE_HEADER, Flags) == 44, "Flags");

// The 48-byte header and 24 bytes of instance fields put MofData at 72; Deliver leaves those
// instance fields zero.
static_assert(sizeof(EVENT_TRACE) == 88, "EVENT_TRACE");
static_assert(offsetof(EVENT_TRACE, MofData) == 72, "MofData");
static_assert(offsetof(EVENT_TRACE, MofLength) == 80, "MofLength");

// Holds two pointers, at 56 and 64, so its size depends on 8-byte pointers. Open replaces both
// with its own copies of the names.
static_assert(sizeof(TRACE_LOGFILE_HEADER) == 280, "TRACE_LOGFILE_HEADER");
static_assert(offsetof(TRACE_LOGFILE_HEADER, EndTime) == 16, "EndTime");
static_assert(offsetof(TRACE_LOGFILE_HEADER, BuffersWritten) == 36, "BuffersWritten");
static_assert(offsetof(TRACE_LOGFILE_HEADER, PointerSize) == 44, "PointerSize");
static_assert(offsetof(TRACE_LOGFILE_HEADER, EventsLost) == 48, "EventsLost");
static_assert(offsetof(TRACE_LOGFILE_HEADER, LoggerName) == 56, "LoggerName");
static_assert(offsetof(TRACE_LOGFILE_HEADER, TimeZone) == 72, "TimeZone");
// The time zone block takes 172 bytes and ends at 244; 4 bytes of padding align this 64-bit value.
static_assert(offsetof(TRACE_LOGFILE_HEADER, BootTime) == 248, "BootTime");
static_assert(offsetof(TRACE_LOGFILE_HEADER, PerfFreq) == 256, "PerfFreq");
static_assert(offsetof(TRACE_LOGFILE_HEADER, StartTime) == 264, "StartTime");
static_assert(offsetof(TRACE_LOGFILE_HEADER, ReservedFlags) == 272, "ReservedFlags");

// Nested sizes add up: 32 + 88 puts LogfileHeader at 120, and 120 + 280 puts BufferCallback at
// 400.
static_assert(sizeof(EVENT_TRACE_LOGFILEW) == 448, "EVENT_TRACE_LOGFILEW");
static_assert(offsetof(EVENT_TRACE_LOGFILEW, CurrentEvent) == 32, "CurrentEvent");
static_assert(offsetof(EVENT_TRACE_LOGFILEW, LogfileHeader) == 120, "LogfileHeader");
static_assert(offsetof(EVENT_TRACE_LOGFILEW, BufferCallback) == 400, "BufferCallback");
// The callback pointer and three ULONGs end at 420, padded to 424 for this pointer.
static_assert(offsetof(EVENT_TRACE_LOGFILEW, EventCallback) == 424, "EventCallback");
static_assert(offsetof(EVENT_TRACE_LOGFILEW, Context) == 440, "Context");

// Two 8-byte members, a GUID pointer and a handle.
static_assert(sizeof(TRACE_GUID_REGISTRATION) == 16, "TRACE_GUID_REGISTRATION");
