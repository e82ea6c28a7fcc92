// Reads the trace files of one capture back and turns them into the report.
// The manager holds the whole state of an analysis: a fresh one starts
// empty, and two managers share none of it.
#pragma once

#include "analysis/loaded_image_list.h"
#include "analysis/period_statistics.h"
#include "analysis/report_stream.h"
#include "analysis/running_thread_table.h"
#include "analysis/schedule_file.h"
#include "platform/platform.h"

constexpr ULONG MaxLogFiles = 16;
constexpr size_t LogFileNameCapacity = 1024;  // units per record's name buffer

class CTraceLogManager {
public:
    CTraceLogManager();
    virtual ~CTraceLogManager();
    CTraceLogManager(const CTraceLogManager&) = delete;
    CTraceLogManager& operator=(const CTraceLogManager&) = delete;

    HRESULT OpenLogFile(LPCWSTR path);
    // Writes the report into `report`, and into `schedule`, when given, the
    // schedule beside it; `processorMHz` (never 0) converts ticks where the
    // trace records no rate of its own.
    HRESULT ProcessLogFiles(ReportStream* report, ULONG processorMHz, ScheduleFile* schedule = nullptr);
    HRESULT CloseLogFiles();

    // The facility's callbacks, during ProcessLogFiles only: they work on
    // the manager whose files are being replayed.
    static ULONG WINAPI OnTraceBuffer(PEVENT_TRACE_LOGFILEW logFile);
    static VOID WINAPI OnTraceEvent(PEVENT_TRACE event);

    // The body of OnTraceEvent, on this instance: counts the event, checks
    // its time order and hands it to the handler of its kind
    // (analysis/event_handler_table.cpp).
    void DispatchEvent(const EVENT_TRACE* event);
    void CheckEventOrder(const EVENT_TRACE* event);

    // The report's frame (report_frame.cpp): header, footer, and the time
    // prefix of the per-event lines.
    void WriteReportHeader();
    void WriteReportFooter();
    void WriteTimePrefix(const EVENT_TRACE* event);
    // Inline: every written event converts at least once.
    double TicksToMicroseconds(ULONG64 ticks) const
    {
        const double rate = TicksPerMicrosecond > 0 ? TicksPerMicrosecond : static_cast<double>(ProcessorMHz);
        return static_cast<double>(ticks) / rate;
    }
    static bool TraceFileExists(LPCWSTR path);

    // One handler per event kind, each in a file of its own.
    void HandleLogFileHeader(const EVENT_TRACE* event);    // log_file_header_handler.cpp
    void HandleContextSwitch(const EVENT_TRACE* event);    // context_switch_handler.cpp
    void HandleInterruptEvent(const EVENT_TRACE* event);   // interrupt_handler.cpp: ISR, DPC, timer DPC
    void HandleDiagnosticEvent(const EVENT_TRACE* event);  // diagnostic_marker_handler.cpp
    void HandleImageLoadEvent(const EVENT_TRACE* event);   // image_event_handler.cpp
    // Wake-ups and thread names, for the schedule only (schedule_handlers.cpp).
    void HandleReadyThread(const EVENT_TRACE* event);
    void HandleThreadName(const EVENT_TRACE* event);
    // At a buffer edge (period_summary.cpp).
    void WritePeriodSummary(const EVENT_TRACE* event);

    EVENT_TRACE_LOGFILEW* LogFiles[MaxLogFiles];
    TRACEHANDLE TraceHandles[MaxLogFiles];
    ULONG LogFileCount;
    ReportStream* ReportFile;
    // The schedule beside the report, during ProcessLogFiles; may be null.
    ScheduleFile* Schedule;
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

    // Clock ticks per microsecond of this report: the PerfFreq that the first
    // opened trace file records, or else ProcessorMHz. Every microsecond and
    // millisecond figure divides by it.
    double TicksPerMicrosecond;
    // Pointer size of the kernel trace (from its log-file header); fixes the
    // layout of the image events of version 2 and later.
    ULONG TracePointerSize;

    // While false, per-event lines and time prefixes are left out of the
    // report; the first marker turns it on.
    bool DetailOutputEnabled;
    // The thread each processor runs, by the context switches.
    RunningThreadTable RunningThreads;
    // The images that name the routines; freed by CloseLogFiles.
    LoadedImageList Images;
    // The interrupt and DPC time of the current engine period.
    PeriodStatistics Period;
};
