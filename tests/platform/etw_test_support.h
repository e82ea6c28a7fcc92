// Helpers for the event tracing facility's tests: a scratch folder, property
// blocks laid out as callers lay them out, sessions that stop themselves,
// and reading a log file back into plain values.
#pragma once

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "events/kernel_events.h"
#include "platform/platform.h"
#include "platform/posix/test_interface.h"
#include "support/temp_folder.h"

namespace etw_test {

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir : public ksv_support::TempFolder {
public:
    TempDir() : TempFolder("kestov-etw") {}
};

// The Windows form of a POSIX path: drive Z: is the POSIX root, whatever
// the emulated system drive is.
inline std::u16string WindowsPath(const std::string& posix)
{
    std::u16string result = u"Z:";
    for (char c : posix) {
        result.push_back(c == '/' ? u'\\' : static_cast<char16_t>(static_cast<unsigned char>(c)));
    }
    return result;
}

constexpr uint32_t LoggerNameAt = 120;
constexpr uint32_t LogFileNameAt = 1144;
constexpr uint32_t ExtensionAt = 2168;
constexpr uint32_t BlockSize = 2200;

// A property block: the 120-byte header, the logger-name area, the
// log-file-name area and eight flag-extension words.
struct PropertyBlock {
    alignas(8) unsigned char Bytes[BlockSize] = {};

    EVENT_TRACE_PROPERTIES* Properties() { return reinterpret_cast<EVENT_TRACE_PROPERTIES*>(Bytes); }
    void SetLogFile(const std::u16string& name)
    {
        std::memset(Bytes + LogFileNameAt, 0, 1024);
        std::memcpy(Bytes + LogFileNameAt, name.c_str(), (name.size() + 1) * 2);
    }
};

struct SessionSettings {
    ULONG BufferKB = 64;
    ULONG MinimumBuffers = 4;
    ULONG MaximumBuffers = 16;
    ULONG MaximumFileSizeMB = 0;
    ULONG LogFileMode = EVENT_TRACE_FILE_MODE_SEQUENTIAL;
};

inline PropertyBlock MakeBlock(const std::string& logFile, const SessionSettings& settings = {})
{
    PropertyBlock block;
    EVENT_TRACE_PROPERTIES* p = block.Properties();
    p->Wnode.BufferSize = BlockSize;
    p->Wnode.Flags = WNODE_FLAG_TRACED_GUID;
    p->Wnode.ClientContext = 1;
    p->BufferSize = settings.BufferKB;
    p->MinimumBuffers = settings.MinimumBuffers;
    p->MaximumBuffers = settings.MaximumBuffers;
    p->MaximumFileSize = settings.MaximumFileSizeMB;
    p->LogFileMode = settings.LogFileMode;
    p->LoggerNameOffset = LoggerNameAt;
    p->LogFileNameOffset = LogFileNameAt;
    block.SetLogFile(WindowsPath(logFile));
    return block;
}

// A started session, stopped at the end of the scope unless stopped before.
class Session {
public:
    Session(const std::u16string& name, const std::string& logFile, const SessionSettings& settings = {})
        : Block(MakeBlock(logFile, settings))
    {
        Status = StartTraceW(&Handle, name.c_str(), Block.Properties());
    }
    ~Session() { Stop(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    ULONG Stop()
    {
        if (Handle == 0) {
            return ERROR_SUCCESS;
        }
        const ULONG result = ControlTraceW(Handle, nullptr, Block.Properties(), EVENT_TRACE_CONTROL_STOP);
        Handle = 0;
        return result;
    }
    ULONG Flush() { return ControlTraceW(Handle, nullptr, Block.Properties(), EVENT_TRACE_CONTROL_FLUSH); }

    PropertyBlock Block;
    TRACEHANDLE Handle = 0;
    ULONG Status = ERROR_SUCCESS;
};

// {0a1b2c3d-1111-4222-8333-444455556666}: the class of the tests' own events.
constexpr GUID TestEventGuid = {0x0a1b2c3d, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

// An event record as a provider builds it: header and data back to back.
struct Record {
    alignas(8) unsigned char Bytes[65536] = {};

    EVENT_TRACE_HEADER* Header() { return reinterpret_cast<EVENT_TRACE_HEADER*>(Bytes); }
};

inline void BuildRecord(Record& record, const GUID& guid, UCHAR type, const void* data, size_t length)
{
    std::memset(record.Bytes, 0, sizeof(EVENT_TRACE_HEADER));
    EVENT_TRACE_HEADER* header = record.Header();
    header->Size = static_cast<USHORT>(sizeof(EVENT_TRACE_HEADER) + length);
    header->Class.Type = type;
    header->Guid = guid;
    header->Flags = WNODE_FLAG_TRACED_GUID;
    if (length != 0) {
        std::memcpy(record.Bytes + sizeof(EVENT_TRACE_HEADER), data, length);
    }
}

// Emits a test event whose data is one 64-bit value.
inline ULONG EmitNumber(TRACEHANDLE session, uint64_t value, UCHAR type = 1)
{
    struct {
        EVENT_TRACE_HEADER Header;
        uint64_t Value;
    } event{};
    event.Header.Size = sizeof event;
    event.Header.Class.Type = type;
    event.Header.Guid = TestEventGuid;
    event.Header.Flags = WNODE_FLAG_TRACED_GUID;
    event.Value = value;
    return TraceEvent(session, &event.Header);
}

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
    uint64_t Number() const
    {
        uint64_t value = 0;
        std::memcpy(&value, Data.data(), Data.size() < 8 ? Data.size() : 8);
        return value;
    }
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
inline ReadResult*& Current()
{
    static ReadResult* current = nullptr;
    return current;
}
inline VOID WINAPI OnEvent(PEVENT_TRACE event)
{
    ReadEvent copy;
    copy.Header = event->Header;
    copy.BufferContext = event->BufferContext;
    copy.DataIsNull = event->MofData == nullptr;
    const auto* data = static_cast<const unsigned char*>(event->MofData);
    copy.Data.assign(data, data + (data == nullptr ? 0 : event->MofLength));
    EXPECT_EQ(event->MofLength, event->Header.Size - sizeof(EVENT_TRACE_HEADER));
    Current()->Events.push_back(std::move(copy));
}
inline ULONG WINAPI OnBuffer(PEVENT_TRACE_LOGFILEW)
{
    ReadResult& result = *Current();
    ++result.Buffers;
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
    for (std::u16string& name : names) {
        EVENT_TRACE_LOGFILEW logfile{};
        logfile.LogFileName = &name[0];
        logfile.LogfileHeader.ReservedFlags = 2;
        logfile.BufferCallback = detail::OnBuffer;
        logfile.EventCallback = detail::OnEvent;
        const TRACEHANDLE handle = OpenTraceW(&logfile);
        if (handle == INVALID_PROCESSTRACE_HANDLE) {
            if (result.OpenStatus == ERROR_SUCCESS) {
                result.OpenStatus = GetLastError();
            }
            continue;
        }
        handles.push_back(handle);
        result.Logfiles.push_back(logfile);
    }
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

inline uint32_t CurrentThreadId()
{
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

inline uint64_t ClockNow()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<uint64_t>(now.QuadPart);
}

// Leaves the real clock in place for the next test, whatever this one did.
class RealClockAfterwards {
public:
    ~RealClockAfterwards() { ksv_test::UseRealClock(); }
};

}  // namespace etw_test
