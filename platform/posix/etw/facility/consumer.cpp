// OpenTraceW, ProcessTrace and CloseTrace over log files.
//
// ProcessTrace merges the events of its files by TimeStamp (ties: the file
// given first, then file order). Within a file, the buffers' events are
// merged by TimeStamp too (ties: the buffer written first, then buffer
// order), since the writer lanes fill buffers that overlap in time; a
// buffer is loaded only once the merge reaches its earliest event, so a
// file holds about one buffer per lane at a time. Time stamps
// are always delivered raw, in the session clock's ticks, whatever
// ReservedFlags asks for; start and end times are not applied. After the
// last event of a buffer the file's BufferCallback runs; a return of 0 ends
// processing with ERROR_CANCELLED. Everything runs on the caller's thread.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/posix/etw/facility/consumer.h"
#include "platform/posix/etw/facility/property_block.h"
#include "platform/posix/etw/logfile/trace_file_format.h"
#include "platform/posix/etw/logfile/trace_file_reader.h"
#include "platform/posix/fault_injection.h"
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
    // Lock order (facility/README.md): held alone (at fork after
    // ControllerLock and the registry's); never across a callback.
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

struct OpenBuffer {
    LoadedBuffer Buffer;
    uint64_t Sequence = 0;
};

struct Stream {
    OpenTrace* Trace;
    std::vector<size_t> Pending;  // buffer indices by (first time, sequence)
    size_t NextPending;
    std::vector<std::unique_ptr<OpenBuffer>> Open;
    std::vector<std::unique_ptr<OpenBuffer>> Spare;
    OpenBuffer* Best;  // the open buffer whose next event comes first
    bool Done;
};

inline bool Before(uint64_t time, uint64_t sequence, uint64_t otherTime, uint64_t otherSequence)
{
    return time < otherTime || (time == otherTime && sequence < otherSequence);
}

void StartStream(Stream& stream, OpenTrace* trace)
{
    stream.Trace = trace;
    const TraceFileReader& reader = trace->Reader;
    stream.Pending.resize(reader.BufferCount());
    for (size_t i = 0; i < stream.Pending.size(); ++i) {
        stream.Pending[i] = i;
    }
    // The header buffer first; then by earliest time, ties in file order.
    std::stable_sort(stream.Pending.begin() + (stream.Pending.empty() ? 0 : 1), stream.Pending.end(),
                     [&reader](size_t a, size_t b) { return reader.BufferFirstTime(a) < reader.BufferFirstTime(b); });
    stream.NextPending = 0;
    stream.Best = nullptr;
    stream.Done = false;
}

void FindBest(Stream& stream)
{
    stream.Best = nullptr;
    for (const auto& open : stream.Open) {
        const LoadedBuffer& buffer = open->Buffer;
        if (buffer.Next < buffer.Records.size() &&
            (stream.Best == nullptr ||
             Before(buffer.Records[buffer.Next].TimeStamp, open->Sequence,
                    stream.Best->Buffer.Records[stream.Best->Buffer.Next].TimeStamp, stream.Best->Sequence))) {
            stream.Best = open.get();
        }
    }
}

// Brings a stream to its next event: runs the buffer callback for each
// buffer whose events are all delivered, and loads the buffers whose
// earliest event comes before every open one. False when cancelled.
bool Refill(Stream& stream)
{
    if (stream.Done) {
        return true;
    }
    EVENT_TRACE_LOGFILEW& logfile = stream.Trace->Logfile;
    TraceFileReader& reader = stream.Trace->Reader;
    for (;;) {
        for (size_t i = 0; i < stream.Open.size();) {
            LoadedBuffer& buffer = stream.Open[i]->Buffer;
            if (buffer.Next < buffer.Records.size()) {
                ++i;
                continue;
            }
            ++logfile.BuffersRead;
            logfile.Filled = buffer.ValidBytes;
            stream.Spare.push_back(std::move(stream.Open[i]));
            stream.Open.erase(stream.Open.begin() + static_cast<std::ptrdiff_t>(i));
            if (logfile.BufferCallback != nullptr && logfile.BufferCallback(&logfile) == 0) {
                return false;
            }
        }
        FindBest(stream);
        // The header buffer comes first in its file, whatever the times.
        const bool headerOpen = stream.Best != nullptr && stream.Best->Sequence == 0;
        if (stream.NextPending < stream.Pending.size() && !headerOpen) {
            const size_t index = stream.Pending[stream.NextPending];
            const uint64_t sequence = reader.BufferSequence(index);
            if (stream.Best == nullptr ||
                Before(reader.BufferFirstTime(index), sequence,
                       stream.Best->Buffer.Records[stream.Best->Buffer.Next].TimeStamp, stream.Best->Sequence)) {
                ++stream.NextPending;
                std::unique_ptr<OpenBuffer> open;
                if (stream.Spare.empty()) {
                    open = std::make_unique<OpenBuffer>();
                } else {
                    open = std::move(stream.Spare.back());
                    stream.Spare.pop_back();
                }
                if (reader.Load(index, open->Buffer)) {
                    open->Sequence = sequence;
                    stream.Open.push_back(std::move(open));
                } else {
                    stream.Spare.push_back(std::move(open));
                }
                continue;
            }
        }
        if (stream.Best == nullptr) {
            stream.Done = true;
        }
        return true;
    }
}

uint64_t HeadTime(const Stream& stream)
{
    const LoadedBuffer& buffer = stream.Best->Buffer;
    return buffer.Records[buffer.Next].TimeStamp;
}

void Deliver(Stream& stream)
{
    LoadedBuffer& buffer = stream.Best->Buffer;
    uint8_t* record = buffer.Bytes.data() + buffer.Records[buffer.Next].Offset;
    EVENT_TRACE event;
    std::memset(&event, 0, sizeof event);
    std::memcpy(&event.Header, record, sizeof event.Header);
    std::memcpy(&event.BufferContext, record + RecordContextOffset, sizeof event.BufferContext);
    std::memset(reinterpret_cast<uint8_t*>(&event.Header) + RecordContextOffset, 0, sizeof event.BufferContext);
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
        StartStream(streams[i], traces[i].get());
        traces[i]->Logfile.BuffersRead = 0;
    }
    ULONG result = ERROR_SUCCESS;
    // Only the stream that delivered the last event has anything to refill:
    // the others' buffers and pending loads are as they were.
    Stream* delivered = nullptr;
    for (;;) {
        Stream* next = nullptr;
        for (Stream& stream : streams) {
            if ((delivered == nullptr || delivered == &stream) && !Refill(stream)) {
                result = ERROR_CANCELLED;
                break;
            }
            if (stream.Done) {
                continue;
            }
            if (next == nullptr || HeadTime(stream) < HeadTime(*next)) {
                next = &stream;
            }
        }
        if (result != ERROR_SUCCESS || next == nullptr) {
            break;
        }
        Deliver(*next);
        delivered = next;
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
    if (ksv_fault::ShouldFail(ksv_fault::OpenTrace)) return SetLastError(ERROR_NO_SYSTEM_RESOURCES), INVALID_PROCESSTRACE_HANDLE;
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
