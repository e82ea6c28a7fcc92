/*
 * Opens a trace log file, builds a time-stamped index of its buffers and later loads them one at a
 * time by index. Open validates the header buffer first, because the buffer size and file id it
 * takes from there are what the checks of all later buffers compare against. Load then goes back
 * to the disk or the decoded cache for the entry asked for. ReadChecked is the common gate: both
 * plain and compact buffers pass its header, sequence and checksum tests before their contents are
 * parsed. Open must have succeeded before Load is used.
 */
#include "platform/posix/etw/logfile/trace_file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/posix/errno_mapping.h"
#include "platform/posix/etw/logfile/compact_buffer_reader.h"
#include "platform/posix/etw/logfile/trace_file_format.h"
#include "platform/posix/retry_on_interrupt.h"

namespace ksv_etw {

namespace {

// Loops because pread may return fewer bytes than asked. End of file is not a failure: the result
// is true with `got` below `bytes`, so callers must look at `got` before using what they read.
bool ReadAt(int fd, uint64_t offset, uint8_t* into, uint32_t bytes, uint32_t& got)
{
    got = 0;
    while (got < bytes) {
        const ssize_t n = ksv_posix::RetryOnInterrupt(
            [&] { return pread(fd, into + got, bytes - got, static_cast<off_t>(offset + got)); });
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<uint32_t>(n);
    }
    return true;
}

constexpr size_t CachedBuffers = 4;

// The header fields that every buffer of the file must agree on.
bool SoundHeader(const TraceBufferHeader& header, uint32_t bufferSize, uint64_t fileId)
{
    // The bounds on ValidBytes keep later walks and the checksum inside the buffer. The checksum
    // itself is not compared here, since the index scan calls this with just the 48 header bytes
    // read.
    return header.Magic == TraceBufferMagic &&
           (header.FormatVersion == TraceFormatVersion || header.FormatVersion == CompactFormatVersion) &&
           header.HeaderSize == BufferHeaderSize && header.BufferSize == bufferSize && header.FileId == fileId &&
           header.ValidBytes >= BufferHeaderSize && header.ValidBytes <= bufferSize;
}

// A NUL-terminated UTF-16 string inside [at, end); empty when unterminated.
size_t ReadName(const uint8_t* at, const uint8_t* end, std::u16string& name)
{
    // Returns the bytes consumed including the terminator, so the next name starts there: "ab"
    // takes 6 bytes. Without a terminator all the remaining bytes count as consumed, which leaves
    // a following name empty.
    name.clear();
    for (const uint8_t* p = at; p + 2 <= end; p += 2) {
        char16_t unit;
        std::memcpy(&unit, p, 2);
        if (unit == 0) {
            return static_cast<size_t>(p + 2 - at);
        }
        name.push_back(unit);
    }
    name.clear();
    return static_cast<size_t>(end - at);
}

}  // namespace

TraceFileReader::~TraceFileReader()
{
    if (Fd >= 0) {
        close(Fd);
    }
}

ULONG TraceFileReader::Open(const std::string& path)
{
    // O_NONBLOCK keeps the open of a FIFO without a writer from hanging; the file type check below
    // then turns it away. The descriptor is a member, so the destructor closes it on the early
    // returns too.
    Fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (Fd < 0) {
        return ksv_posix::WindowsErrorForPath(errno, path.c_str());
    }
    struct stat status;
    if (fstat(Fd, &status) != 0) {
        return ksv_posix::WindowsErrorFromErrno(errno);
    }
    if (S_ISDIR(status.st_mode)) {
        return ERROR_ACCESS_DENIED;
    }
    if (!S_ISREG(status.st_mode)) {
        return ERROR_BAD_FORMAT;
    }
    FileSize = static_cast<uint64_t>(status.st_size);

    TraceBufferHeader first;
    uint32_t got = 0;
    if (!ReadAt(Fd, 0, reinterpret_cast<uint8_t*>(&first), sizeof first, got)) {
        return ERROR_READ_FAULT;
    }
    // The `got` test must come first, as a short read leaves `first` partly unset. Size and id are
    // compared with themselves here, so the range and multiple-of-8 tests are what limits
    // BufferSize before it sizes an allocation. The header buffer must be in the plain format.
    if (got < sizeof first || first.BufferSize < MinBufferBytes || first.BufferSize > MaxBufferBytes ||
        first.BufferSize % 8 != 0 || first.Sequence != 0 || first.FormatVersion != TraceFormatVersion || !SoundHeader(first, first.BufferSize, first.FileId)) {
        return ERROR_BAD_FORMAT;
    }
    // ReadBuffer relies on both members, so they are set before the first call.
    BufferSize = first.BufferSize;
    FileId = first.FileId;

    LoadedBuffer buffer;
    // This adds the checksum test and the record walk. Padding records are not counted, so exactly
    // one real event has to be present.
    if (!ReadBuffer(0, buffer, 0) || buffer.Records.size() != 1) {
        return ERROR_BAD_FORMAT;
    }
    const uint8_t* record = buffer.Bytes.data() + buffer.Records[0].Offset;
    EVENT_TRACE_HEADER event;
    std::memcpy(&event, record, sizeof event);
    if (!(event.Guid == EventTraceGuid) || event.Class.Type != EVENT_TRACE_TYPE_INFO ||
        event.Size < EventHeaderSize + LogfileHeaderSize) {
        return ERROR_BAD_FORMAT;
    }
    // The Size test above guarantees that this copy stays within the record. The two pointer
    // fields are cleared afterwards because values read from a file are no addresses in this
    // process; the names are kept as strings instead.
    std::memcpy(&LogfileHeader, record + EventHeaderSize, sizeof LogfileHeader);
    LogfileHeader.LoggerName = nullptr;
    LogfileHeader.LogFileName = nullptr;
    const uint8_t* names = record + EventHeaderSize + LogfileHeaderSize;
    const uint8_t* end = record + event.Size;
    names += ReadName(names, end, StoredLoggerName);
    ReadName(names, end, StoredLogFileName);

    // The index: where each buffer that looks like one of this file lies.
    const uint64_t positions = (FileSize + BufferSize - 1) / BufferSize;
    std::vector<std::pair<uint64_t, uint64_t>> found;  // (sequence, position)
    for (uint64_t position = 1; position < positions; ++position) {
        TraceBufferHeader header;
        if (!ReadAt(Fd, position * BufferSize, reinterpret_cast<uint8_t*>(&header), sizeof header, got) ||
            got < sizeof header) {
            continue;
        }
        if (SoundHeader(header, BufferSize, FileId) && header.Sequence != 0) {
            found.emplace_back(header.Sequence, position);
        }
    }
    // File order is not write order in a circular file: with 4 ring buffers, sequences 4, 5, 3 lie
    // at positions 1, 2, 3 and sort to 3, 4, 5. Positions were collected in ascending order and
    // the sort is stable, so of equal sequences the lowest position stays.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    found.erase(std::unique(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                found.end());
    // Only sound buffers stay, each with its earliest time stamp; a compact
    // one as its segments, by the times its table gives.
    Order.clear();
    Cache.clear();
    Order.push_back({0, 0, buffer.Records[0].TimeStamp, NoSegment});
    uint64_t previousFirst = buffer.Records[0].TimeStamp;
    std::vector<SegmentEntry> segments;
    for (const auto& entry : found) {
        TraceBufferHeader header;
        if (!ReadChecked(entry.second, entry.first, buffer.Bytes, header)) {
            continue;
        }
        const uint64_t sequence = entry.first;
        if (header.FormatVersion == CompactFormatVersion) {
            ReadSegmentTable(buffer.Bytes.data(), header.ValidBytes, BufferSize, segments);
            for (uint32_t i = 0; i < segments.size(); ++i) {
                // A segment without events inherits the time of its predecessor, which starts as
                // the header event's time.
                const uint64_t earliest = segments[i].Events == 0 ? previousFirst : segments[i].FirstTime;
                Order.push_back({sequence, entry.second, earliest, i});
                previousFirst = earliest;
            }
            continue;
        }
        if (!ReadBuffer(entry.second, buffer, entry.first)) {
            continue;
        }
        // ReadBuffer has sorted the records, so the first one is the earliest.
        const uint64_t earliest = buffer.Records.empty() ? previousFirst : buffer.Records[0].TimeStamp;
        Order.push_back({sequence, entry.second, earliest, NoSegment});
        previousFirst = earliest;
    }
    return ERROR_SUCCESS;
}

bool TraceFileReader::ReadChecked(uint64_t position, uint64_t expectedSequence, std::vector<uint8_t>& bytes,
                                  TraceBufferHeader& header)
{
    bytes.resize(BufferSize);
    uint32_t got = 0;
    if (!ReadAt(Fd, position * BufferSize, bytes.data(), BufferSize, got) || got < BufferHeaderSize) {
        return false;
    }
    std::memcpy(&header, bytes.data(), sizeof header);
    // A buffer cut short by truncation still counts if its records are whole.
    return SoundHeader(header, BufferSize, FileId) && header.Sequence == expectedSequence &&
           header.ValidBytes <= got && BufferChecksum(bytes.data(), header.ValidBytes) == header.Checksum;
}

bool TraceFileReader::ReadBuffer(uint64_t position, LoadedBuffer& buffer, uint64_t expectedSequence)
{
    buffer.Records.clear();
    buffer.Next = 0;
    buffer.ValidBytes = 0;
    TraceBufferHeader header;
    if (!ReadChecked(position, expectedSequence, buffer.Bytes, header) || header.FormatVersion != TraceFormatVersion) {
        return false;
    }
    buffer.ValidBytes = header.ValidBytes;
    uint32_t at = BufferHeaderSize;
    // Offsets stay multiples of 8: a record of Size 53 at 48 puts the next at 104. The loop
    // condition keeps `ValidBytes - at` from wrapping, and refusing a Size below the header size
    // ensures that the walk advances. Records before a bad one are kept.
    while (at + EventHeaderSize <= buffer.ValidBytes) {
        EVENT_TRACE_HEADER event;
        std::memcpy(&event, buffer.Bytes.data() + at, sizeof event);
        if (event.Size < EventHeaderSize || event.Size > buffer.ValidBytes - at) {
            break;
        }
        if (!(event.Guid == PaddingGuid)) {
            buffer.Records.push_back({static_cast<uint64_t>(event.TimeStamp.QuadPart), at});
        }
        at += AlignRecord(event.Size);
    }
    SortByTime(buffer);
    return true;
}

bool TraceFileReader::LoadSegment(const IndexEntry& entry, LoadedBuffer& buffer)
{
    const uint64_t sequence = entry.Sequence;
    Decoded* decoded = nullptr;
    for (Decoded& cached : Cache) {
        if (cached.Position == entry.Position && cached.Sequence == sequence) {
            decoded = &cached;
        }
    }
    if (decoded == nullptr) {
        if (Cache.size() < CachedBuffers) {
            Cache.emplace_back();
            decoded = &Cache.back();
        } else {
            // With the cache full, the entry with the smallest LastUse is reused. Uses grows with
            // each call, so that is the one untouched for longest.
            decoded = &Cache[0];
            for (Decoded& cached : Cache) {
                decoded = cached.LastUse < decoded->LastUse ? &cached : decoded;
            }
        }
        decoded->Position = entry.Position;
        decoded->Sequence = sequence;
        decoded->Segments.clear();
        TraceBufferHeader header;
        std::vector<SegmentEntry> segments;
        // The caller's buffer serves as scratch space for the compact bytes. If the check fails,
        // Segments stays empty and the test below reports it.
        if (ReadChecked(entry.Position, sequence, buffer.Bytes, header) &&
            header.FormatVersion == CompactFormatVersion) {
            ReadSegmentTable(buffer.Bytes.data(), header.ValidBytes, BufferSize, segments);
            DecodeCompactBuffer(buffer.Bytes.data(), segments, decoded->Segments);
        }
    }
    decoded->LastUse = ++Uses;
    if (entry.Segment >= decoded->Segments.size()) {
        // No index entry has this position, so the cache entry can no longer match.
        decoded->Position = UINT64_MAX;  // changed since Open: read again next time
        return false;
    }
    const LoadedBuffer& segment = decoded->Segments[entry.Segment];
    // Copied, so the caller's buffer survives the reuse of the cache entry.
    buffer.Bytes = segment.Bytes;
    buffer.ValidBytes = segment.ValidBytes;
    buffer.Records = segment.Records;
    buffer.Next = 0;
    return true;
}

void SortByTime(LoadedBuffer& buffer)
{
    // Writers stamp as they reserve, so a buffer is mostly in order already.
    const auto earlier = [](const LoadedBuffer::Record& a, const LoadedBuffer::Record& b) {
        return a.TimeStamp < b.TimeStamp;
    };
    if (!std::is_sorted(buffer.Records.begin(), buffer.Records.end(), earlier)) {
        std::stable_sort(buffer.Records.begin(), buffer.Records.end(), earlier);
    }
}

bool TraceFileReader::Load(size_t i, LoadedBuffer& buffer)
{
    // `i` must be below BufferCount(). Plain buffers are read and checked again on each call, so a
    // slot that has since been overwritten with another sequence yields false.
    const IndexEntry& entry = Order[i];
    if (entry.Segment != NoSegment) {
        return LoadSegment(entry, buffer);
    }
    return ReadBuffer(entry.Position, buffer, entry.Sequence);
}

}  // namespace ksv_etw
