#include "control/diagnostics.h"

#include "analysis/report_stream.h"
#include "analysis/schedule_file.h"
#include "analysis/trace_log_manager.h"
#include "capture/capture_sessions.h"
#include "capture/diagnostic_event_provider.h"
#include "control/diagnostics_entry.h"
#include "control/report_path.h"
#include "names/thread_name_table.h"
#include "platform/hot_data.h"

// First on the marker's line, the provider after it (library_lifetime.cpp,
// linked next): the export reads both.
KSV_MARKER_LINE std::atomic<LONG> DiagnosticsState{Idle};
std::atomic<LONG> DiagnosticsLockReady{0};
CRITICAL_SECTION DiagnosticsLock;
ULONG ProcessorMHzAtLoad = 0;
WCHAR KernelTracePath[TracePathCapacity];
WCHAR PrivateTracePath[TracePathCapacity];
ReportStream* CaptureReportFile = nullptr;

namespace {

// 0 untouched, 1 being initialised, 2 done; DiagnosticsLockReady mirrors 2.
std::atomic<LONG> LockInitialisation{0};

void EnsureDiagnosticsLock()
{
    if (DiagnosticsLockReady.load(std::memory_order_acquire) == 1) {
        return;
    }
    LONG expected = 0;
    if (LockInitialisation.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        InitializeCriticalSection(&DiagnosticsLock);
        LockInitialisation.store(2, std::memory_order_release);
        DiagnosticsLockReady.store(1, std::memory_order_release);
        return;
    }
    // Another thread's first Start is initialising it: a matter of moments.
    while (DiagnosticsLockReady.load(std::memory_order_acquire) != 1) {
    }
}

class DiagnosticsLockGuard {
public:
    DiagnosticsLockGuard() { EnterCriticalSection(&DiagnosticsLock); }
    ~DiagnosticsLockGuard() { LeaveCriticalSection(&DiagnosticsLock); }
    DiagnosticsLockGuard(const DiagnosticsLockGuard&) = delete;
    DiagnosticsLockGuard& operator=(const DiagnosticsLockGuard&) = delete;
};

// The report's path, for the schedule written beside it.
WCHAR ReportPath[ReportPathCapacity];

bool OpenReportFile()
{
    ReportPath[0] = 0;
    if (!MakeReportPath(ReportPath, ReportPathCapacity)) {
        return false;
    }
    CaptureReportFile = ReportStream::Open(ReportPath);
    return CaptureReportFile != nullptr;
}

// The schedule beside the report, opened as the report is; null when it
// cannot be: the report is written all the same.
ScheduleFile* OpenScheduleFile()
{
    WCHAR path[ReportPathCapacity + 4] = {};
    if (!MakeSchedulePath(ReportPath, path, sizeof path / sizeof path[0])) {
        return nullptr;
    }
    return ScheduleFile::Open(path);
}

void ZeroPath(WCHAR* path)
{
    for (size_t i = 0; i < TracePathCapacity; ++i) {
        path[i] = 0;
    }
}

// Ends a capture without analysis: the report is closed as it is, the trace
// files that its sessions created are deleted (whatever else stands at their
// names is left alone), the provider is unregistered.
void CloseCapture()
{
    if (CaptureReportFile != nullptr) {
        CaptureReportFile->Close();
        delete CaptureReportFile;
        CaptureReportFile = nullptr;
        Sessions.DeleteOwnTraceFiles(KernelTracePath, PrivateTracePath);
        DiagnosticProvider.UnregisterProvider();
    }
    DiagnosticsState.store(Idle);
}

// Ends whatever capture runs, without analysis.
void DiscardCapture()
{
    const LONG state = DiagnosticsState.load();
    if (state == Capturing) {
        StopDiagnostics();
        CloseCapture();
    } else if (state == Stopped) {
        CloseCapture();
    }
}

}  // namespace

void StartDiagnostics()
{
    EnsureDiagnosticsLock();
    DiagnosticsLockGuard lock;
    DiscardCapture();
    if (!OpenReportFile()) {
        return;
    }
    ZeroPath(KernelTracePath);
    ZeroPath(PrivateTracePath);
    // Whatever these give, even out of memory, the capture is on: Stop and
    // Diagnose then end it and delete what it made.
    try {
        DiagnosticProvider.RegisterProvider();
        Sessions.StartSessions(KernelTracePath, PrivateTracePath);
    } catch (...) {
    }
    DiagnosticsState.store(Capturing);
}

void StopDiagnostics()
{
    if (DiagnosticsState.load() != Capturing) {
        return;
    }
    DiagnosticsLockGuard lock;
    // Tested again inside: another thread may have ended the capture between
    // the test and the lock, and its sessions must not be stopped twice.
    if (DiagnosticsState.load() != Capturing) {
        return;
    }
    try {
        Sessions.StopSessions();
    } catch (...) {
    }
    DiagnosticsState.store(Stopped);
}

void DiagnoseAndReport()
{
    const LONG state = DiagnosticsState.load();
    if (state == Idle) {
        return;
    }
    if (state == Capturing) {
        StopDiagnostics();
    }
    DiagnosticsLockGuard lock;
    // Another thread may have diagnosed, or started a new capture, meanwhile:
    // analyse only a stopped capture, never delete the files of a running one.
    if (DiagnosticsState.load() == Capturing) {
        StopDiagnostics();
    }
    if (DiagnosticsState.load() != Stopped) {
        return;
    }
    ScheduleFile* schedule = nullptr;
    try {
        // Only files that this capture's sessions wrote: a second host in
        // the same folder, or another user, may have something at the names.
        if (Sessions.IsOwnTraceFile(KernelTracePath)) {
            TraceLogManager.OpenLogFile(KernelTracePath);
        }
        if (Sessions.IsOwnTraceFile(PrivateTracePath)) {
            TraceLogManager.OpenLogFile(PrivateTracePath);
        }
        if (TraceLogManager.GetFiles().LogFileCount != 0) {
            schedule = OpenScheduleFile();
        }
        TraceLogManager.ProcessLogFiles(CaptureReportFile, ProcessorMHzAtLoad, schedule);
    } catch (...) {
        // Out of memory during the analysis: the report keeps what it holds,
        // and the capture still ends below (the manager keeps no stream).
    }
    delete schedule;  // closes it
    TraceLogManager.CloseLogFiles();
    CloseCapture();
}

void AttachDiagnostics()
{
    EmptyThreadNameTable();
    ZeroPath(KernelTracePath);
    ZeroPath(PrivateTracePath);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, KSV_W("HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0"), 0, KEY_READ,
                      &key) == ERROR_SUCCESS) {
        DWORD value = 0;
        DWORD size = sizeof(value);
        if (RegQueryValueExW(key, KSV_W("~MHz"), nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size) ==
            ERROR_SUCCESS) {
            ProcessorMHzAtLoad = value;
        }
        RegCloseKey(key);
    }
    if (ProcessorMHzAtLoad == 0) {
        ProcessorMHzAtLoad = 1;
    }
}

void DetachDiagnostics()
{
    DiscardCapture();
}
