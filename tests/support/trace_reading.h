// Reading log files back as the analysis does, merged and in raw time
// stamps, into plain values: each event's header, buffer context and data,
// and what OpenTraceW filled in.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "events/kernel_events.h"
#include "platform/platform.h"
#include "support/windows_path.h"

namespace ksv_support {

// {0a1b2c3d-1111-4222-8333-444455556666}: the class of the tests' own events.
constexpr GUID TestEventGuid = {0x0a1b2c3d, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

struct ReadEvent {
    EVENT_TRACE_HEADER Header;
    ETW_BUFFER_CONTEXT BufferContext;
    std::vector<unsigned char> Data;
    bool DataIsNull;

    bool IsLogfileHeader() const
    {
        const GUID eventTrace = AsGuid<GUID>(EventTraceClass);
        return Header.Guid == eventTrace && Header.Class.Type == 0;
    }
    // Takes up to eight leading bytes in the machine's byte order and leaves missing ones zero: on
    // a little-endian machine the two bytes 34 12 give 0x1234.
    uint64_t Number() const
    {
        uint64_t value = 0;
        std::memcpy(&value, Data.data(), Data.size() < 8 ? Data.size() : 8);
        return value;
    }
    // Data shorter than the structure leaves the remaining fields zero; longer data is cut at its
    // size.
    TRACE_LOGFILE_HEADER LogfileHeader() const
    {
        TRACE_LOGFILE_HEADER header{};
        std::memcpy(&header, Data.data(), Data.size() < sizeof header ? Data.size() : sizeof header);
        return header;
    }
};

struct ReadResult {
    ULONG OpenStatus = ERROR_SUCCESS;  // the first failure of OpenTraceW, if any
    ULONG ProcessStatus = ERROR_SUCCESS;
    std::vector<ReadEvent> Events;
    std::vector<EVENT_TRACE_LOGFILEW> Logfiles;  // as OpenTraceW filled them
    ULONG Buffers = 0;
    ULONG StopAfterBuffers = 0;  // the buffer callback returns 0 at this count

    std::vector<ReadEvent> Numbers() const
    {
        std::vector<ReadEvent> result;
        for (const ReadEvent& event : Events) {
            if (event.Header.Guid == TestEventGuid) {
                result.push_back(event);
            }
        }
        return result;
    }
};

namespace detail {
// The callbacks find the result to fill through this one pointer. ReadTraces sets it only around
// ProcessTrace, so no more than one read may be under way at a time.
inline ReadResult*& Current()
{
    static ReadResult* current = nullptr;
    return current;
}
inline VOID WINAPI OnEvent(PEVENT_TRACE event)
{
    // ProcessTrace lends the event for the length of the callback, so header, context and data are
    // copied out.
    ReadEvent copy;
    copy.Header = event->Header;
    copy.BufferContext = event->BufferContext;
    copy.DataIsNull = event->MofData == nullptr;
    const auto* data = static_cast<const unsigned char*>(event->MofData);
    // A null pointer gives an empty range whatever MofLength says; DataIsNull then tells it from
    // data of zero length.
    copy.Data.assign(data, data + (data == nullptr ? 0 : event->MofLength));
    EXPECT_EQ(event->MofLength, event->Header.Size - sizeof(EVENT_TRACE_HEADER));
    Current()->Events.push_back(std::move(copy));
}
inline ULONG WINAPI OnBuffer(PEVENT_TRACE_LOGFILEW)
{
    ReadResult& result = *Current();
    ++result.Buffers;
    // Returning 0 ends ProcessTrace. With StopAfterBuffers at 2 the first buffer returns 1 and the
    // second 0; a limit of 0 means none.
    return result.StopAfterBuffers != 0 && result.Buffers >= result.StopAfterBuffers ? 0 : 1;
}
}  // namespace detail

// Reads the files, merged, as the analysis does (raw time stamps).
inline ReadResult ReadTraces(const std::vector<std::string>& files, ULONG stopAfterBuffers = 0)
{
    ReadResult result;
    result.StopAfterBuffers = stopAfterBuffers;
    std::vector<std::u16string> names;
    for (const std::string& file : files) {
        names.push_back(WindowsPath(file));
    }
    std::vector<TRACEHANDLE> handles;
    // Runs once names is complete, because LogFileName points into these strings and growing the
    // vector could move them.
    for (std::u16string& name : names) {
        EVENT_TRACE_LOGFILEW logfile{};
        logfile.LogFileName = &name[0];
        logfile.LogfileHeader.ReservedFlags = 2;
        logfile.BufferCallback = detail::OnBuffer;
        logfile.EventCallback = detail::OnEvent;
        const TRACEHANDLE handle = OpenTraceW(&logfile);
        if (handle == INVALID_PROCESSTRACE_HANDLE) {
            // Just the first failure is kept, and the files that did open are still read.
            if (result.OpenStatus == ERROR_SUCCESS) {
                result.OpenStatus = GetLastError();
            }
            continue;
        }
        handles.push_back(handle);
        result.Logfiles.push_back(logfile);
    }
    // With no file opened ProcessStatus stays ERROR_SUCCESS, so a caller has to look at OpenStatus
    // too.
    if (!handles.empty()) {
        detail::Current() = &result;
        result.ProcessStatus = ProcessTrace(handles.data(), static_cast<ULONG>(handles.size()), nullptr, nullptr);
        detail::Current() = nullptr;
    }
    for (TRACEHANDLE handle : handles) {
        EXPECT_EQ(CloseTrace(handle), static_cast<ULONG>(ERROR_SUCCESS));
    }
    return result;
}

}  // namespace ksv_support
