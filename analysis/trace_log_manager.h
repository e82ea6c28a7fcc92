// Reads the trace files of one capture back and turns them into the report.
#pragma once

#include "analysis/report_stream.h"
#include "analysis/routine_time_table.h"
#include "platform/platform.h"

constexpr ULONG MaxLogFiles = 16;
constexpr size_t LogFileNameCapacity = 1024;  // units per record's name buffer

// While false, per-event lines and time prefixes are left out of the report.
extern bool DetailOutputEnabled;

class CTraceLogManager {
public:
    CTraceLogManager();
    virtual ~CTraceLogManager();
    CTraceLogManager(const CTraceLogManager&) = delete;
    CTraceLogManager& operator=(const CTraceLogManager&) = delete;

    HRESULT OpenLogFile(LPCWSTR path);
    // Writes the report into `report`; `processorMHz` (never 0) converts
    // ticks where the trace records no rate of its own.
    HRESULT ProcessLogFiles(ReportStream* report, ULONG processorMHz);
    HRESULT CloseLogFiles();

    // The facility's callbacks; they work on the one process-wide manager.
    static ULONG WINAPI OnTraceBuffer(PEVENT_TRACE_LOGFILEW logFile);
    static VOID WINAPI OnTraceEvent(PEVENT_TRACE event);

    // The body of OnTraceEvent, on this instance.
    void DispatchEvent(const EVENT_TRACE* event);
    void CheckEventOrder(const EVENT_TRACE* event);
    void WriteTimePrefix(const EVENT_TRACE* event);
    // Inline: every written event converts at least once.
    double TicksToMicroseconds(ULONG64 ticks) const
    {
        const double rate = TicksPerMicrosecond > 0 ? TicksPerMicrosecond : static_cast<double>(ProcessorMHz);
        return static_cast<double>(ticks) / rate;
    }
    void WriteReportHeader();
    void WriteReportFooter();
    static bool TraceFileExists(LPCWSTR path);

    // Context switches.
    void HandleContextSwitch(const EVENT_TRACE* event);
    // Interrupts, DPCs and timer DPCs.
    void HandleInterruptEvent(const EVENT_TRACE* event);
    void ResetPeriodStatistics();
    // The host's markers and the period summary.
    void HandleDiagnosticEvent(const EVENT_TRACE* event);
    void WritePeriodSummary(const EVENT_TRACE* event);

    EVENT_TRACE_LOGFILEW* LogFiles[MaxLogFiles];
    TRACEHANDLE TraceHandles[MaxLogFiles];
    ULONG LogFileCount;
    ReportStream* ReportFile;
    // Clock rate of processor 0 in MHz, handed in with the report.
    ULONG ProcessorMHz;
    ULONG BufferCount;
    ULONG EventCount;
    ULONG LostEventCount;
    ULONG ThreadEventCount;
    ULONG InterruptEventCount;
    ULONG DiagnosticEventCount;
    ULONG UnknownEventCount;
    ULONG64 PreviousEventTime;
    ULONG64 BufferEdgeTime;
    ULONG IsrPeriodTicks;
    ULONG DpcPeriodTicks;
    ULONG TimerDpcPeriodTicks;
    RoutineTimeTable IsrRoutineTimes;
    RoutineTimeTable DpcRoutineTimes;
    RoutineTimeTable TimerDpcRoutineTimes;

    // Clock ticks per microsecond of this report: the PerfFreq that the first
    // opened trace file records, or else ProcessorMHz. Every microsecond and
    // millisecond figure divides by it.
    double TicksPerMicrosecond;
    // Pointer size of the kernel trace (from its log-file header); fixes the
    // layout of the image events of version 2 and later.
    ULONG TracePointerSize;
};

// The one manager of the process (built with the library's static objects).
extern CTraceLogManager TraceLogManager;
