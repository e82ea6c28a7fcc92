#include "analysis/trace_log_manager.h"

#include <cstdlib>

#include "analysis/event_handler_table.h"

namespace {

// The manager whose files ProcessTrace is replaying: the analysis's one
// static. The event callback gets an EVENT_TRACE alone, which leads back to
// no log file record and so to no Context of ours (Windows hands Context on
// only to the callback of EVENT_RECORDs), and the facility calls back on the
// thread that called ProcessTrace, before it returns.
CTraceLogManager* ReplayingManager = nullptr;

void ReleaseRecord(EVENT_TRACE_LOGFILEW* record)
{
    if (record != nullptr) {
        std::free(record->LogFileName);
        std::free(record);
    }
}

}  // namespace

// Every group starts empty (analysis/analysis_state.h).
CTraceLogManager::CTraceLogManager() = default;

// Records and handles are released by CloseLogFiles only; the image list
// frees what it holds itself.
CTraceLogManager::~CTraceLogManager() = default;

HRESULT CTraceLogManager::OpenLogFile(LPCWSTR path)
{
    // Every report starts from a clean analysis state; both opens of a report
    // leave the same state behind. Its first open starts the settings over
    // too: the first file gives the clock rate and the pointer size.
    Counts = {};
    Progress = {};
    RunningThreads.Empty();
    if (Files.LogFileCount == 0) {
        Settings = {};
    }

    if (path == nullptr || Files.LogFileCount >= MaxLogFiles) {
        return E_INVALIDARG;
    }
    const ULONG slot = Files.LogFileCount;
    auto* record = static_cast<EVENT_TRACE_LOGFILEW*>(std::calloc(1, sizeof(EVENT_TRACE_LOGFILEW)));
    if (record == nullptr) {
        return E_OUTOFMEMORY;
    }
    auto* name = static_cast<WCHAR*>(std::calloc(LogFileNameCapacity, sizeof(WCHAR)));
    if (name == nullptr) {
        std::free(record);
        return E_OUTOFMEMORY;
    }
    record->LogFileName = name;
    if (!WideCopy(name, LogFileNameCapacity, path) || !TraceFileExists(name)) {
        ReleaseRecord(record);
        return E_INVALIDARG;
    }

    record->LoggerName = nullptr;
    record->CurrentTime = 0;
    record->BuffersRead = 0;
    record->LogfileHeader.ReservedFlags = 2;  // raw time stamps
    record->BufferCallback = &CTraceLogManager::OnTraceBuffer;
    record->EventCallback = &CTraceLogManager::OnTraceEvent;
    record->Context = nullptr;

    Files.LogFiles[slot] = record;
    Files.TraceHandles[slot] = OpenTraceW(record);
    if (Files.TraceHandles[slot] != INVALID_PROCESSTRACE_HANDLE) {
        if (slot == 0) {
            // The clock that stamped the events says how many ticks make a
            // microsecond; the processor clock is only a fallback.
            const LONGLONG frequency = record->LogfileHeader.PerfFreq.QuadPart;
            Settings.TicksPerMicrosecond = frequency > 0 ? static_cast<double>(frequency) / 1e6 : 0;
            const ULONG pointerSize = record->LogfileHeader.PointerSize;
            Settings.TracePointerSize = (pointerSize == 4 || pointerSize == 8) ? pointerSize : DefaultPointerSize;
        }
        ++Files.LogFileCount;
        return S_OK;
    }

    const HRESULT result = HRESULT_FROM_WIN32(GetLastError());
    Files.LogFiles[slot] = nullptr;
    Files.TraceHandles[slot] = 0;
    ReleaseRecord(record);
    return result;
}

HRESULT CTraceLogManager::ProcessLogFiles(ReportStream* report, ULONG processorMHz, ScheduleFile* schedule)
{
    if (Files.LogFileCount == 0) {
        return S_OK;
    }
    // The streams are borrowed for this call only, which may also end in a
    // throw (out of memory in a handler): none is kept past it.
    struct Borrowed {
        CTraceLogManager& Manager;
        ~Borrowed()
        {
            ReplayingManager = nullptr;
            Manager.Settings.ReportFile = nullptr;
            Manager.Settings.Schedule = nullptr;
        }
    } borrowed{*this};
    Settings.ReportFile = report;
    Settings.ProcessorMHz = processorMHz;
    Settings.Schedule = schedule;
    WriteReportHeader();
    if (schedule != nullptr) {
        schedule->Begin(static_cast<uint64_t>(Settings.TicksPerMicrosecondInUse() * 1e6 + 0.5));
    }

    ReplayingManager = this;
    const ULONG status = ProcessTrace(Files.TraceHandles, Files.LogFileCount, nullptr, nullptr);
    ReplayingManager = nullptr;
    const HRESULT result = status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(GetLastError());

    WriteReportFooter();
    return result;
}

HRESULT CTraceLogManager::CloseLogFiles()
{
    for (ULONG slot = 0; slot < Files.LogFileCount; ++slot) {
        CloseTrace(Files.TraceHandles[slot]);
        ReleaseRecord(Files.LogFiles[slot]);
    }
    Files = {};
    Images.FreeLoadedImages();
    return S_OK;
}

AnalysisSettings CTraceLogManager::GetSettings() const
{
    return {Settings, Progress.DetailOutputEnabled, Progress.BufferEdgeTime};
}

void CTraceLogManager::SetSettings(const AnalysisSettings& settings)
{
    Settings = settings.Report;
    Progress.DetailOutputEnabled = settings.DetailOutputEnabled;
    Progress.BufferEdgeTime = settings.BufferEdgeTime;
}

ULONG WINAPI CTraceLogManager::OnTraceBuffer(PEVENT_TRACE_LOGFILEW)
{
    if (ReplayingManager != nullptr) {
        ++ReplayingManager->Counts.BufferCount;
    }
    return TRUE;
}

VOID WINAPI CTraceLogManager::OnTraceEvent(PEVENT_TRACE event)
{
    if (ReplayingManager != nullptr) {
        ReplayingManager->DispatchEvent(event);
    }
}

void CTraceLogManager::DispatchEvent(const EVENT_TRACE* event)
{
    if (event == nullptr) {
        return;
    }
    ++Counts.EventCount;
    const EventHandlerRow* row = FindEventHandler(event->Header);
    if (row == nullptr) {
        CheckEventOrder(event);
        ++Counts.UnknownEventCount;
        return;
    }
    if (row->OrderChecked) {
        CheckEventOrder(event);
    }
    if (row->Handler != nullptr) {
        (this->*row->Handler)(event);
    }
}

void CTraceLogManager::CheckEventOrder(const EVENT_TRACE* event)
{
    const auto timeStamp = static_cast<ULONG64>(event->Header.TimeStamp.QuadPart);
    if (Progress.PreviousEventTime != 0 && Progress.PreviousEventTime > timeStamp) {
        // "!!! Event is out of time order !!!  time=%I64d, previous=%I64d",
        // without a line end of its own.
        ReportStream& out = *Settings.ReportFile;
        out.WriteText("!!! Event is out of time order !!!  time=");
        out.WriteAsInt64(timeStamp);
        out.WriteText(", previous=");
        out.WriteAsInt64(Progress.PreviousEventTime);
    }
    Progress.PreviousEventTime = timeStamp;
}

bool CTraceLogManager::TraceFileExists(LPCWSTR path)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(file);
    return true;
}
