#include "platform/posix/etw/logfile/trace_file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/posix/errno_mapping.h"
#include "platform/posix/etw/logfile/trace_file_format.h"

namespace ksv_etw {

namespace {

bool ReadAt(int fd, uint64_t offset, uint8_t* into, uint32_t bytes, uint32_t& got)
{
    got = 0;
    while (got < bytes) {
        const ssize_t n = pread(fd, into + got, bytes - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<uint32_t>(n);
    }
    return true;
}

// The header fields that every buffer of the file must agree on.
bool SoundHeader(const TraceBufferHeader& header, uint32_t bufferSize, uint64_t fileId)
{
    return header.Magic == TraceBufferMagic && header.FormatVersion == TraceFormatVersion &&
           header.HeaderSize == BufferHeaderSize && header.BufferSize == bufferSize && header.FileId == fileId &&
           header.ValidBytes >= BufferHeaderSize && header.ValidBytes <= bufferSize;
}

// A NUL-terminated UTF-16 string inside [at, end); empty when unterminated.
size_t ReadName(const uint8_t* at, const uint8_t* end, std::u16string& name)
{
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
    if (got < sizeof first || first.BufferSize < MinBufferBytes || first.BufferSize > MaxBufferBytes ||
        first.BufferSize % 8 != 0 || first.Sequence != 0 || !SoundHeader(first, first.BufferSize, first.FileId)) {
        return ERROR_BAD_FORMAT;
    }
    BufferSize = first.BufferSize;
    FileId = first.FileId;

    LoadedBuffer buffer;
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
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    found.erase(std::unique(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                found.end());
    // Only sound buffers stay, each with its earliest time stamp.
    Order.clear();
    Order.push_back({0, 0, buffer.Records[0].TimeStamp});
    uint64_t previousFirst = buffer.Records[0].TimeStamp;
    for (const auto& entry : found) {
        if (!ReadBuffer(entry.second, buffer, entry.first)) {
            continue;
        }
        const uint64_t earliest = buffer.Records.empty() ? previousFirst : buffer.Records[0].TimeStamp;
        Order.push_back({entry.first, entry.second, earliest});
        previousFirst = earliest;
    }
    return ERROR_SUCCESS;
}

bool TraceFileReader::ReadBuffer(uint64_t position, LoadedBuffer& buffer, uint64_t expectedSequence)
{
    buffer.Bytes.resize(BufferSize);
    buffer.Records.clear();
    buffer.Next = 0;
    buffer.ValidBytes = 0;
    uint32_t got = 0;
    if (!ReadAt(Fd, position * BufferSize, buffer.Bytes.data(), BufferSize, got) || got < BufferHeaderSize) {
        return false;
    }
    TraceBufferHeader header;
    std::memcpy(&header, buffer.Bytes.data(), sizeof header);
    // A buffer cut short by truncation still counts if its records are whole.
    if (!SoundHeader(header, BufferSize, FileId) || header.Sequence != expectedSequence ||
        header.ValidBytes > got || BufferChecksum(buffer.Bytes.data(), header.ValidBytes) != header.Checksum) {
        return false;
    }
    buffer.ValidBytes = header.ValidBytes;
    uint32_t at = BufferHeaderSize;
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
    // Writers stamp as they reserve, so a buffer is mostly in order already.
    const auto earlier = [](const LoadedBuffer::Record& a, const LoadedBuffer::Record& b) {
        return a.TimeStamp < b.TimeStamp;
    };
    if (!std::is_sorted(buffer.Records.begin(), buffer.Records.end(), earlier)) {
        std::stable_sort(buffer.Records.begin(), buffer.Records.end(), earlier);
    }
    return true;
}

bool TraceFileReader::Load(size_t i, LoadedBuffer& buffer)
{
    const IndexEntry& entry = Order[i];
    return ReadBuffer(entry.Position, buffer, entry.Sequence);
}

}  // namespace ksv_etw
