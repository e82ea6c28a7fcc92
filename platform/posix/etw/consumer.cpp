// OpenTraceW, ProcessTrace and CloseTrace over log files.
//
// ProcessTrace merges the events of its files by TimeStamp (ties: the file
// given first, then file order). Within a file, buffers come in the order
// they were written and each buffer's events in TimeStamp order. Time stamps
// are always delivered raw, in the session clock's ticks, whatever
// ReservedFlags asks for; start and end times are not applied. After the
// last event of a buffer the file's BufferCallback runs; a return of 0 ends
// processing with ERROR_CANCELLED. Everything runs on the caller's thread.
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/posix/etw/consumer.h"
#include "platform/posix/etw/property_block.h"
#include "platform/posix/etw/trace_file_format.h"
#include "platform/posix/etw/trace_file_reader.h"
#include "platform/posix/path_mapping.h"
#include "platform/posix/win_system.h"

namespace ksv_etw {

namespace {

constexpr uint32_t MaxPathLength = 32767;
constexpr ULONG MaxProcessedTraces = 64;

struct OpenTrace {
    TraceFileReader Reader;
    // Our copy of the caller's record: what the buffer callback receives.
    EVENT_TRACE_LOGFILEW Logfile{};
    std::u16string LogFileName;
    std::u16string LoggerName;
    std::u16string StoredLogFileName;
    std::atomic<bool> Processing{false};
    std::atomic<bool> Closed{false};
};

struct TraceTable {
    std::mutex Mutex;
    TRACEHANDLE LastHandle = 0;
    std::map<TRACEHANDLE, std::shared_ptr<OpenTrace>> Traces;
};

TraceTable& TheTable()
{
    static TraceTable* table = new TraceTable;
    return *table;
}

TRACEHANDLE Fail(ULONG error)
{
    SetLastError(error);
    return INVALID_PROCESSTRACE_HANDLE;
}

TRACEHANDLE Open(PEVENT_TRACE_LOGFILEW logfile)
{
    if (logfile == nullptr || logfile->LogFileName == nullptr ||
        (logfile->ProcessTraceMode & (PROCESS_TRACE_MODE_REAL_TIME | PROCESS_TRACE_MODE_EVENT_RECORD)) != 0) {
        return Fail(ERROR_INVALID_PARAMETER);  // real-time sessions cannot be read here
    }
    const long length = BoundedLength(logfile->LogFileName, MaxPathLength);
    if (length <= 0) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    auto trace = std::make_shared<OpenTrace>();
    trace->LogFileName.assign(logfile->LogFileName, static_cast<size_t>(length));
    std::string path;
    if (!ksv_posix::ToPosixPath(trace->LogFileName.c_str(), path)) {
        return Fail(ERROR_BAD_PATHNAME);
    }
    const ULONG result = trace->Reader.Open(path);
    if (result != ERROR_SUCCESS) {
        return Fail(result);
    }
    trace->LoggerName = trace->Reader.LoggerName();
    trace->StoredLogFileName = trace->Reader.LogFileName();

    // The header as the file has it; the names point at this handle's copies
    // (valid until CloseTrace), ReservedFlags stays as the caller set it.
    TRACE_LOGFILE_HEADER header = trace->Reader.Header();
    header.LoggerName = trace->LoggerName.empty() ? nullptr : &trace->LoggerName[0];
    header.LogFileName = trace->StoredLogFileName.empty() ? nullptr : &trace->StoredLogFileName[0];
    header.ReservedFlags = logfile->LogfileHeader.ReservedFlags;
    logfile->LogfileHeader = header;
    logfile->IsKernelTrace = SameSessionName(trace->LoggerName, KERNEL_LOGGER_NAMEW) ? 1 : 0;

    trace->Logfile = *logfile;
    trace->Logfile.LogFileName = &trace->LogFileName[0];
    trace->Logfile.LoggerName = nullptr;
    trace->Logfile.BuffersRead = 0;
    trace->Logfile.BufferSize = trace->Reader.BufferBytes();
    trace->Logfile.EventsLost = header.EventsLost;

    TraceTable& table = TheTable();
    std::lock_guard<std::mutex> lock(table.Mutex);
    TRACEHANDLE handle = ++table.LastHandle;
    if (handle == INVALID_PROCESSTRACE_HANDLE) {
        handle = table.LastHandle = 1;
    }
    table.Traces[handle] = trace;
    SetLastError(ERROR_SUCCESS);
    return handle;
}

struct Stream {
    OpenTrace* Trace;
    LoadedBuffer Buffer;
    bool Done;
};

// Moves a stream to its next buffer with events still to deliver, running
// the buffer callback for each buffer it leaves. False when cancelled.
bool Refill(Stream& stream)
{
    while (!stream.Done && stream.Buffer.Next >= stream.Buffer.Records.size()) {
        if (!stream.Buffer.Bytes.empty()) {
            EVENT_TRACE_LOGFILEW& logfile = stream.Trace->Logfile;
            ++logfile.BuffersRead;
            logfile.Filled = stream.Buffer.ValidBytes;
            if (logfile.BufferCallback != nullptr && logfile.BufferCallback(&logfile) == 0) {
                return false;
            }
            stream.Buffer.Bytes.clear();
        }
        if (!stream.Trace->Reader.LoadNext(stream.Buffer)) {
            stream.Done = true;
        }
    }
    return true;
}

void Deliver(Stream& stream)
{
    LoadedBuffer& buffer = stream.Buffer;
    uint8_t* record = buffer.Bytes.data() + buffer.Records[buffer.Next].Offset;
    EVENT_TRACE event;
    std::memset(&event, 0, sizeof event);
    std::memcpy(&event.Header, record, sizeof event.Header);
    event.MofLength = event.Header.Size - EventHeaderSize;
    event.MofData = event.MofLength != 0 ? record + EventHeaderSize : nullptr;
    ++buffer.Next;
    EVENT_TRACE_LOGFILEW& logfile = stream.Trace->Logfile;
    logfile.CurrentTime = event.Header.TimeStamp.QuadPart;
    if (logfile.EventCallback != nullptr) {
        logfile.EventCallback(&event);
    }
}

ULONG Process(PTRACEHANDLE handles, ULONG count)
{
    if (handles == nullptr || count == 0 || count > MaxProcessedTraces) {
        return ERROR_INVALID_PARAMETER;
    }
    std::vector<std::shared_ptr<OpenTrace>> traces;
    {
        TraceTable& table = TheTable();
        std::lock_guard<std::mutex> lock(table.Mutex);
        for (ULONG i = 0; i < count; ++i) {
            const auto found = table.Traces.find(handles[i]);
            if (found == table.Traces.end()) {
                return ERROR_INVALID_HANDLE;
            }
            for (const auto& other : traces) {
                if (other == found->second) {
                    return ERROR_INVALID_PARAMETER;
                }
            }
            traces.push_back(found->second);
        }
        for (const auto& trace : traces) {
            if (trace->Processing.load()) {
                return ERROR_INVALID_PARAMETER;  // another ProcessTrace has it
            }
        }
        for (const auto& trace : traces) {
            trace->Processing.store(true);
        }
    }
    struct ProcessingScope {
        std::vector<std::shared_ptr<OpenTrace>>& Traces;
        ~ProcessingScope()
        {
            for (const auto& trace : Traces) {
                trace->Processing.store(false);
            }
        }
    } scope{traces};
    std::vector<Stream> streams(traces.size());
    for (size_t i = 0; i < traces.size(); ++i) {
        streams[i].Trace = traces[i].get();
        streams[i].Done = false;
        traces[i]->Reader.Rewind();
        traces[i]->Logfile.BuffersRead = 0;
    }
    ULONG result = ERROR_SUCCESS;
    for (;;) {
        Stream* next = nullptr;
        for (Stream& stream : streams) {
            if (!Refill(stream)) {
                result = ERROR_CANCELLED;
                break;
            }
            if (stream.Done) {
                continue;
            }
            const uint64_t time = stream.Buffer.Records[stream.Buffer.Next].TimeStamp;
            if (next == nullptr || time < next->Buffer.Records[next->Buffer.Next].TimeStamp) {
                next = &stream;
            }
        }
        if (result != ERROR_SUCCESS || next == nullptr) {
            break;
        }
        Deliver(*next);
        for (const auto& trace : traces) {
            if (trace->Closed.load(std::memory_order_relaxed)) {
                return ERROR_CANCELLED;  // CloseTrace during processing
            }
        }
    }
    return result;
}

ULONG Close(TRACEHANDLE handle)
{
    TraceTable& table = TheTable();
    std::lock_guard<std::mutex> lock(table.Mutex);
    const auto found = table.Traces.find(handle);
    if (found == table.Traces.end()) {
        return ERROR_INVALID_HANDLE;
    }
    // A ProcessTrace that holds the trace keeps it alive and stops soon.
    found->second->Closed.store(true);
    const bool busy = found->second->Processing.load();
    table.Traces.erase(found);
    return busy ? ERROR_CTX_CLOSE_PENDING : ERROR_SUCCESS;
}

}  // namespace

void LockTracesForFork()
{
    TheTable().Mutex.lock();
}

void UnlockTracesAfterFork()
{
    TheTable().Mutex.unlock();
}

}  // namespace ksv_etw

TRACEHANDLE WINAPI OpenTraceW(PEVENT_TRACE_LOGFILEW Logfile)
{
    try {
        return ksv_etw::Open(Logfile);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_PROCESSTRACE_HANDLE;
    }
}

ULONG WINAPI ProcessTrace(PTRACEHANDLE HandleArray, ULONG HandleCount, LPFILETIME StartTime, LPFILETIME EndTime)
{
    (void)StartTime;  // see the note at the top: raw time stamps, no window
    (void)EndTime;
    ULONG result;
    try {
        result = ksv_etw::Process(HandleArray, HandleCount);
    } catch (...) {
        result = ERROR_NOT_ENOUGH_MEMORY;
    }
    SetLastError(result);
    return result;
}

ULONG WINAPI CloseTrace(TRACEHANDLE TraceHandle)
{
    return ksv_etw::Close(TraceHandle);
}
