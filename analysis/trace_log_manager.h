// Reads the trace files of one capture back and turns them into the report.
// The manager holds the whole state of an analysis: a fresh one starts
// empty, and two managers share none of it.
#pragma once

#include "analysis/analysis_state.h"
#include "analysis/loaded_image_list.h"
#include "analysis/period_statistics.h"
#include "analysis/report_stream.h"
#include "analysis/running_thread_table.h"
#include "analysis/schedule_file.h"
#include "platform/platform.h"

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
    double TicksToMicroseconds(ULONG64 ticks) const { return Settings.TicksToMicroseconds(ticks); }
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

    // Where a caller that hands events in one by one sets the report up, and
    // what it set (analysis/analysis_state.h).
    AnalysisSettings GetSettings() const;
    void SetSettings(const AnalysisSettings& settings);

    // The state, to read.
    const TraceFileSlots& GetFiles() const { return Files; }
    const ReportCounts& GetCounts() const { return Counts; }
    const ReportProgress& GetProgress() const { return Progress; }
    const RunningThreadTable& GetRunningThreads() const { return RunningThreads; }
    const LoadedImageList& GetImages() const { return Images; }
    const PeriodStatistics& GetPeriod() const { return Period; }

private:
    TraceFileSlots Files;
    ReportSettings Settings;
    ReportCounts Counts;
    ReportProgress Progress;
    // The thread each processor runs, by the context switches.
    RunningThreadTable RunningThreads;
    // The images that name the routines; freed by CloseLogFiles.
    LoadedImageList Images;
    // The interrupt and DPC time of the current engine period.
    PeriodStatistics Period;
};
