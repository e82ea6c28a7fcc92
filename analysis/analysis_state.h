// The state of one analysis, in small groups by how long each lives: a
// group starts over as a whole, with one assignment of its empty value.
#pragma once

#include "platform/platform.h"

class ReportStream;
class ScheduleFile;

constexpr ULONG MaxLogFiles = 16;
constexpr size_t LogFileNameCapacity = 1024;  // units per record's name buffer
// The image events' layout when the trace records no usable pointer size.
constexpr ULONG DefaultPointerSize = 8;

// The trace files of the report being made, opened one by one and closed
// together. Slots below LogFileCount are in use, the others null.
struct TraceFileSlots {
    EVENT_TRACE_LOGFILEW* LogFiles[MaxLogFiles] = {};
    TRACEHANDLE TraceHandles[MaxLogFiles] = {};
    ULONG LogFileCount = 0;
};

// How one report is written: where to, and how its ticks become time. A
// report's first open starts it over; the first trace file gives the rate and
// the pointer size, ProcessLogFiles the streams and the processor clock.
struct ReportSettings {
    ReportStream* ReportFile = nullptr;
    // The schedule beside the report; null when there is none.
    ScheduleFile* Schedule = nullptr;
    // Clock rate of processor 0 in MHz, never 0.
    ULONG ProcessorMHz = 1;
    // Ticks per microsecond by the PerfFreq of the first trace file; 0 when
    // it records none, and ProcessorMHz serves.
    double TicksPerMicrosecond = 0;
    // Pointer size of the kernel trace; fixes the layout of the image events
    // of version 2 and later.
    ULONG TracePointerSize = DefaultPointerSize;

    double TicksPerMicrosecondInUse() const
    {
        return TicksPerMicrosecond > 0 ? TicksPerMicrosecond : static_cast<double>(ProcessorMHz);
    }
    // Inline: every written event converts at least once.
    double TicksToMicroseconds(ULONG64 ticks) const { return static_cast<double>(ticks) / TicksPerMicrosecondInUse(); }
};

// The footer's tallies of one report.
struct ReportCounts {
    ULONG BufferCount = 0;
    ULONG EventCount = 0;
    ULONG LostEventCount = 0;
    ULONG ThreadEventCount = 0;
    ULONG InterruptEventCount = 0;
    ULONG DiagnosticEventCount = 0;
    ULONG UnknownEventCount = 0;
};

// Where the replay of one report stands.
struct ReportProgress {
    // The last event the order check saw; 0 = none yet.
    ULONG64 PreviousEventTime = 0;
    // The latest buffer edge; 0 = none yet in this report.
    ULONG64 BufferEdgeTime = 0;
    // While false, per-event lines and time prefixes are left out of the
    // report; the first marker turns it on.
    bool DetailOutputEnabled = false;
};

// What a caller sets when it hands the manager events one by one, without
// trace files of its own: the report's settings, and where the report
// stands. The library's own path never needs it: its trace files and
// ProcessLogFiles set all of it.
struct AnalysisSettings {
    ReportSettings Report;
    bool DetailOutputEnabled = false;
    ULONG64 BufferEdgeTime = 0;
};
