// Reads one log file buffer by buffer, in the order the buffers were
// written, trusting nothing in it: see trace_file_format.h for the layout
// and what makes a buffer sound. Memory held: one buffer and a 16-byte
// index entry per buffer of the file.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/win_trace.h"

namespace ksv_etw {

struct LoadedBuffer {
    struct Record {
        uint64_t TimeStamp;
        uint32_t Offset;
    };
    std::vector<uint8_t> Bytes;
    uint32_t ValidBytes = 0;
    std::vector<Record> Records;  // events in time stamp order (stable)
    size_t Next = 0;
};

class TraceFileReader {
public:
    TraceFileReader() = default;
    ~TraceFileReader();
    TraceFileReader(const TraceFileReader&) = delete;
    TraceFileReader& operator=(const TraceFileReader&) = delete;

    // ERROR_SUCCESS once the first buffer and its header event are sound;
    // else ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
    // ERROR_BAD_FORMAT, ...
    ULONG Open(const std::string& path);

    const TRACE_LOGFILE_HEADER& Header() const { return LogfileHeader; }
    const std::u16string& LoggerName() const { return StoredLoggerName; }
    const std::u16string& LogFileName() const { return StoredLogFileName; }
    uint32_t BufferBytes() const { return BufferSize; }

    void Rewind() { NextBuffer = 0; }
    // The next sound buffer with its events; false after the last one.
    bool LoadNext(LoadedBuffer& buffer);

private:
    bool ReadBuffer(uint64_t position, LoadedBuffer& buffer, uint64_t expectedSequence);

    int Fd = -1;
    uint64_t FileSize = 0;
    uint32_t BufferSize = 0;
    uint64_t FileId = 0;
    TRACE_LOGFILE_HEADER LogfileHeader{};
    std::u16string StoredLoggerName;
    std::u16string StoredLogFileName;
    std::vector<std::pair<uint64_t, uint64_t>> Order;  // (sequence, position)
    size_t NextBuffer = 0;
};

}  // namespace ksv_etw
