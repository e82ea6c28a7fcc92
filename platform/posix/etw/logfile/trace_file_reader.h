// Reads one log file buffer by buffer, trusting nothing in it: see
// trace_file_format.h for the layout and what makes a buffer sound. Open
// checks every buffer and notes its earliest time stamp, so that a reader
// can merge buffers that overlap in time (each writer lane fills buffers of
// its own) opening each only when the merge reaches it. Memory held: the
// buffers loaded and a 32-byte index entry per sound buffer of the file. A
// compact buffer (compact_buffer.h) stands for the session buffers it holds,
// each its own buffer here; the reader keeps the last few it decoded.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/etw/logfile/trace_file_format.h"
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

// Puts a buffer's Records in time stamp order (stable).
void SortByTime(LoadedBuffer& buffer);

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

    // The sound buffers: the header buffer (sequence 0), then the data
    // buffers in the order they were written, the segments of a compact
    // buffer in their order; a buffer's sequence here is its place in it.
    size_t BufferCount() const { return Order.size(); }
    uint64_t BufferSequence(size_t i) const { return i; }
    // The earliest time stamp of buffer i; a buffer without events takes
    // that of the buffer written before it, so that it keeps its place.
    uint64_t BufferFirstTime(size_t i) const { return Order[i].FirstTime; }
    // Buffer i with its events; false when it is no longer sound.
    bool Load(size_t i, LoadedBuffer& buffer);

private:
    struct IndexEntry {
        uint64_t Sequence;
        uint64_t Position;
        uint64_t FirstTime;
        uint32_t Segment;  // NoSegment: a plain buffer
    };
    static constexpr uint32_t NoSegment = 0xFFFFFFFFu;
    struct Decoded {
        uint64_t Position = 0;
        uint64_t Sequence = 0;
        uint64_t LastUse = 0;
        std::vector<LoadedBuffer> Segments;
    };

    // The file buffer at `position` with this sequence, checked, in `bytes`;
    // its header in `header`.
    bool ReadChecked(uint64_t position, uint64_t expectedSequence, std::vector<uint8_t>& bytes,
                     TraceBufferHeader& header);
    bool ReadBuffer(uint64_t position, LoadedBuffer& buffer, uint64_t expectedSequence);
    bool LoadSegment(const IndexEntry& entry, LoadedBuffer& buffer);

    int Fd = -1;
    uint64_t FileSize = 0;
    uint32_t BufferSize = 0;
    uint64_t FileId = 0;
    TRACE_LOGFILE_HEADER LogfileHeader{};
    std::u16string StoredLoggerName;
    std::u16string StoredLogFileName;
    std::vector<IndexEntry> Order;  // the header buffer first, then by sequence
    std::vector<Decoded> Cache;     // compact buffers decoded, the last few used
    uint64_t Uses = 0;
};

}  // namespace ksv_etw
