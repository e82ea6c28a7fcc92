// The session's log file on disk: created safely, written buffer by
// buffer at fixed positions (trace_file_format.h has the layout).
#pragma once

#include <cstdint>
#include <string>

#include "platform/posix/etw/facility/property_block.h"
#include "platform/posix/etw/logfile/trace_file_format.h"

namespace ksv_etw {

class LogFile {
public:
    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Creates or truncates a regular file that only its owner may read.
    // Symbolic links, other file types, files with more than one link and
    // files of another user are refused with ERROR_ACCESS_DENIED; other
    // failures give their errno mapped.
    ULONG Create(const std::string& path);
    // Whole-buffer write at `offset`: ERROR_SUCCESS or the failure mapped
    // (ERROR_DISK_FULL, ...).
    ULONG WriteAt(uint64_t offset, const uint8_t* data, uint32_t bytes);
    // Keeps the file.
    void Close();
    // Undoes the last Create after a failed start: a file it made is removed.
    void Discard();

private:
    int Fd = -1;
    bool Created = false;
    std::string Path;
};

struct LogHeaderInfo {
    const SessionConfig* Config;
    uint64_t FileId;
    uint64_t StartTime;
    uint64_t EndTime;
    uint64_t PerfFreq;
    uint64_t BootTime;
    uint32_t BuffersWritten;
    uint32_t EventsLost;
    uint32_t BuffersLost;
    uint32_t ThreadId;
    uint32_t ProcessId;
    uint32_t Processors;
    uint32_t CpuMHz;
    uint32_t TimerResolution;
};

// Lays out the header buffer (Config->BufferBytes bytes) in `buffer`.
void BuildHeaderBuffer(uint8_t* buffer, const LogHeaderInfo& info);

// Records in a buffer that are events, walking sizes up to `validEnd`.
uint32_t CountEvents(const uint8_t* buffer, uint32_t validEnd);

// Turns a sealed, fully committed buffer into its file form in place:
// buffer header, zeroed tail, checksum. A compact buffer
// (compact_buffer_writer.h) comes here with its own format version.
void FinishDataBuffer(uint8_t* buffer, uint32_t capacity, uint32_t validEnd, uint32_t eventCount,
                      uint64_t sequence, uint64_t fileId, uint16_t formatVersion = TraceFormatVersion);

// Circular files: how many buffers fit the size limit (at least 2).
uint64_t RingBufferCount(uint32_t maximumFileSizeMB, uint32_t bufferBytes);

}  // namespace ksv_etw
