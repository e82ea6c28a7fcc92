// The trace file reader on one file of arbitrary bytes: OpenTraceW, then
// ProcessTrace with callbacks that read every field and payload byte. The
// first input byte chooses whether the buffers' checksums are made to fit
// (bit 0), so that damage reaches the record checks too, and in compact
// buffers (the kernel session's) the decoding of their coded records.
#include <cstring>

#include "fuzz_support.h"

namespace {

VOID WINAPI OnEvent(PEVENT_TRACE event)
{
    kestov_fuzz::Touch(&event->Header, sizeof(event->Header));
    kestov_fuzz::Touch(&event->InstanceId, sizeof(event->InstanceId));
    kestov_fuzz::Touch(&event->ParentInstanceId, sizeof(event->ParentInstanceId));
    kestov_fuzz::Touch(&event->ParentGuid, sizeof(event->ParentGuid));
    if (event->MofData == nullptr && event->MofLength != 0) {
        std::abort();
    }
    if (event->MofData != nullptr) {
        kestov_fuzz::Touch(event->MofData, event->MofLength);
    }
    // The reader hands out whole records: the payload is what follows the header.
    if (event->MofLength + sizeof(EVENT_TRACE_HEADER) != event->Header.Size) {
        std::abort();
    }
}

ULONG WINAPI OnBuffer(PEVENT_TRACE_LOGFILEW logFile)
{
    kestov_fuzz::Touch(&logFile->LogfileHeader, sizeof(logFile->LogfileHeader));
    kestov_fuzz::Touch(&logFile->BuffersRead, sizeof(logFile->BuffersRead));
    return TRUE;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    std::vector<uint8_t> bytes(data + 1, data + size);
    if ((data[0] & 1) != 0) {
        kestov_fuzz::ResealBuffers(bytes);
    }
    std::basic_string<WCHAR> path = kestov_fuzz::WriteScratchFile("one.etl", bytes.data(), bytes.size());
    EVENT_TRACE_LOGFILEW logFile;
    std::memset(&logFile, 0, sizeof logFile);
    logFile.LogFileName = &path[0];
    logFile.EventCallback = OnEvent;
    logFile.BufferCallback = OnBuffer;
    TRACEHANDLE handle = OpenTraceW(&logFile);
    if (handle == INVALID_PROCESSTRACE_HANDLE) {
        return 0;
    }
    kestov_fuzz::Touch(&logFile.LogfileHeader, sizeof(logFile.LogfileHeader));
    ProcessTrace(&handle, 1, nullptr, nullptr);
    CloseTrace(handle);
    return 0;
}
