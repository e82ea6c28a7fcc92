#include "analysis/trace_log_manager.h"

#include <cstdlib>
#include <cstring>

#include "analysis/loaded_image_list.h"
#include "analysis/running_thread_table.h"
#include "platform/event_class_guids.h"

bool DetailOutputEnabled = false;

namespace {

// The manager whose files ProcessTrace is replaying; the facility's callbacks
// carry no context of ours.
CTraceLogManager* ReplayingManager = nullptr;

constexpr ULONG DefaultPointerSize = 8;

void ReleaseRecord(EVENT_TRACE_LOGFILEW* record)
{
    if (record != nullptr) {
        std::free(record->LogFileName);
        std::free(record);
    }
}

const char ReportRule[] =
    "\n\n--------------------------------------------------------------------------------\n";

}  // namespace

CTraceLogManager::CTraceLogManager()
    : LogFiles(), TraceHandles(), LogFileCount(0), ReportFile(nullptr), ProcessorMHz(1), BufferCount(0), EventCount(0),
      LostEventCount(0), ThreadEventCount(0), InterruptEventCount(0), DiagnosticEventCount(0),
      UnknownEventCount(0), PreviousEventTime(0), BufferEdgeTime(0), IsrPeriodTicks(0), DpcPeriodTicks(0),
      TimerDpcPeriodTicks(0), IsrRoutineTimes(), DpcRoutineTimes(), TimerDpcRoutineTimes(),
      TicksPerMicrosecond(0), TracePointerSize(DefaultPointerSize)
{
}

// Records and handles are released by CloseLogFiles only.
CTraceLogManager::~CTraceLogManager() = default;

HRESULT CTraceLogManager::OpenLogFile(LPCWSTR path)
{
    // Every report starts from a clean analysis state; both opens of a report
    // leave the same state behind.
    EmptyRunningThreadTable();
    DetailOutputEnabled = false;
    BufferCount = 0;
    EventCount = 0;
    LostEventCount = 0;
    ThreadEventCount = 0;
    InterruptEventCount = 0;
    DiagnosticEventCount = 0;
    UnknownEventCount = 0;
    PreviousEventTime = 0;
    BufferEdgeTime = 0;
    if (LogFileCount == 0) {
        TicksPerMicrosecond = 0;
        TracePointerSize = DefaultPointerSize;
    }

    if (path == nullptr || LogFileCount >= MaxLogFiles) {
        return E_INVALIDARG;
    }
    const ULONG slot = LogFileCount;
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

    LogFiles[slot] = record;
    TraceHandles[slot] = OpenTraceW(record);
    if (TraceHandles[slot] != INVALID_PROCESSTRACE_HANDLE) {
        if (slot == 0) {
            // The clock that stamped the events says how many ticks make a
            // microsecond; the processor clock is only a fallback.
            const LONGLONG frequency = record->LogfileHeader.PerfFreq.QuadPart;
            TicksPerMicrosecond = frequency > 0 ? static_cast<double>(frequency) / 1e6 : 0;
            const ULONG pointerSize = record->LogfileHeader.PointerSize;
            TracePointerSize = (pointerSize == 4 || pointerSize == 8) ? pointerSize : DefaultPointerSize;
        }
        ++LogFileCount;
        return S_OK;
    }

    const HRESULT result = HRESULT_FROM_WIN32(GetLastError());
    LogFiles[slot] = nullptr;
    TraceHandles[slot] = 0;
    ReleaseRecord(record);
    return result;
}

HRESULT CTraceLogManager::ProcessLogFiles(ReportStream* report, ULONG processorMHz)
{
    if (LogFileCount == 0) {
        return S_OK;
    }
    ReportFile = report;
    ProcessorMHz = processorMHz;
    WriteReportHeader();

    ReplayingManager = this;
    const ULONG status = ProcessTrace(TraceHandles, LogFileCount, nullptr, nullptr);
    ReplayingManager = nullptr;
    const HRESULT result = status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(GetLastError());

    WriteReportFooter();
    return result;
}

HRESULT CTraceLogManager::CloseLogFiles()
{
    for (ULONG slot = 0; slot < LogFileCount; ++slot) {
        CloseTrace(TraceHandles[slot]);
        ReleaseRecord(LogFiles[slot]);
        LogFiles[slot] = nullptr;
        TraceHandles[slot] = 0;
    }
    LogFileCount = 0;
    FreeLoadedImages();
    return S_OK;
}

ULONG WINAPI CTraceLogManager::OnTraceBuffer(PEVENT_TRACE_LOGFILEW)
{
    CTraceLogManager& manager = ReplayingManager != nullptr ? *ReplayingManager : TraceLogManager;
    ++manager.BufferCount;
    return TRUE;
}

VOID WINAPI CTraceLogManager::OnTraceEvent(PEVENT_TRACE event)
{
    CTraceLogManager& manager = ReplayingManager != nullptr ? *ReplayingManager : TraceLogManager;
    manager.DispatchEvent(event);
}

void CTraceLogManager::DispatchEvent(const EVENT_TRACE* event)
{
    if (event == nullptr) {
        return;
    }
    ++EventCount;
    const EVENT_TRACE_HEADER& header = event->Header;

    if (SameGuid(header.Guid, EventTraceGuid) && header.Class.Type == 0) {
        // The log-file header event with which each file begins.
        constexpr ULONG lostOffset = offsetof(TRACE_LOGFILE_HEADER, EventsLost);
        if (event->MofData != nullptr && event->MofLength >= lostOffset + sizeof(ULONG)) {
            ULONG lost = 0;
            std::memcpy(&lost, static_cast<const BYTE*>(event->MofData) + lostOffset, sizeof(lost));
            LostEventCount += lost;
        }
        return;
    }

    CheckEventOrder(event);
    if (SameGuid(header.Guid, ThreadGuid)) {
        if (header.Class.Type == ContextSwitchEventType) {
            HandleContextSwitch(event);
        }
    } else if (SameGuid(header.Guid, PerfInfoGuid)) {
        HandleInterruptEvent(event);
    } else if (SameGuid(header.Guid, DiagnosticEventClassGuid)) {
        HandleDiagnosticEvent(event);
        DetailOutputEnabled = true;
    } else if (SameGuid(header.Guid, ImageLoadGuid)) {
        HandleImageLoadEvent(event, TracePointerSize);
    } else {
        ++UnknownEventCount;
    }
}

void CTraceLogManager::CheckEventOrder(const EVENT_TRACE* event)
{
    const auto timeStamp = static_cast<ULONG64>(event->Header.TimeStamp.QuadPart);
    if (PreviousEventTime != 0 && PreviousEventTime > timeStamp) {
        ReportFile->Print("!!! Event is out of time order !!!  time=%I64d, previous=%I64d",
                          static_cast<LONGLONG>(timeStamp), static_cast<LONGLONG>(PreviousEventTime));
    }
    PreviousEventTime = timeStamp;
}

void CTraceLogManager::WriteTimePrefix(const EVENT_TRACE* event)
{
    const auto timeStamp = static_cast<ULONG64>(event->Header.TimeStamp.QuadPart);
    const ULONG64 value =
        (BufferEdgeTime != 0 && BufferEdgeTime <= timeStamp) ? timeStamp - BufferEdgeTime : timeStamp;
    if (!DetailOutputEnabled) {
        return;
    }
    // "%.0fus: "
    ReportFile->WriteFixed(TicksToMicroseconds(value), 0);
    ReportFile->WriteText("us: ");
}

void CTraceLogManager::WriteReportHeader()
{
    ReportFile->Write("\n**** Kestov Log File ***\n\n");
    for (ULONG slot = 0; slot < LogFileCount; ++slot) {
        ReportFile->Print("Processing events from : %s\n", LogFiles[slot]->LogFileName);
    }
    ReportFile->Write(ReportRule);
    ReportFile->Flush();
}

void CTraceLogManager::WriteReportFooter()
{
    ReportFile->Write(ReportRule);
    ReportFile->Print("Processed %d buffers, %d events.\n", BufferCount, EventCount);
    ReportFile->Print("A total of %d events were lost.\n", LostEventCount);
    ReportFile->Print("There were %d thread events, %d ISR/DPC events, %d Zent events.\n", ThreadEventCount,
                      InterruptEventCount, DiagnosticEventCount);
    ReportFile->Print("There were %d unknown events.\n", UnknownEventCount);
    ReportFile->Flush();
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
