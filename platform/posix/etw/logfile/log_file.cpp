/*
 * Holds the descriptor of one log file and builds the buffers that go into it. Create opens the
 * file and takes it over only after its checks pass; WriteAt then writes at offsets the caller
 * chooses, and the object ends with Close, which keeps the file, or Discard, which removes it if
 * Create made it. BuildHeaderBuffer fills the buffer that describes the session. Like the other
 * buffers, it is sealed by FinishDataBuffer, which has to come last because it takes the checksum
 * over what is there.
 */
#include "platform/posix/etw/logfile/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/errno_mapping.h"
#include "platform/posix/etw/logfile/trace_file_format.h"
#include "platform/posix/fault_injection.h"
#include "platform/posix/retry_on_interrupt.h"

namespace ksv_etw {

LogFile::~LogFile()
{
    Close();
}

ULONG LogFile::Create(const std::string& path)
{
    // Lets go of an earlier file first, so that a failure below leaves the object without an open
    // file.
    Close();
    if (ksv_fault::ShouldFail(ksv_fault::FileCreate)) return ERROR_ACCESS_DENIED;
    // Kept first: the copy may throw, and nothing is open or made yet.
    Path = path;
    // O_NONBLOCK so that a FIFO in the file's place cannot stall the start;
    // no O_TRUNC until the checks below passed, or a hard link to someone
    // else's file would be emptied before it is refused.
    const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    bool created = true;
    // O_EXCL makes this open succeed only if the file is new, which is how created is known. The
    // second open has no O_CREAT, so a file that vanishes in between gives an error and is not
    // silently made.
    int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = open(path.c_str(), flags);
    }
    if (fd < 0) {
        // A symbolic link, or a FIFO without a reader, in the file's place.
        return errno == ELOOP || errno == ENXIO ? ERROR_ACCESS_DENIED
                                                : ksv_posix::WindowsErrorForPath(errno, path.c_str());
    }
    // A file this call created and then refuses is not left behind.
    const auto refuse = [&](ULONG error) {
        close(fd);
        if (created) {
            unlink(path.c_str());
        }
        return error;
    };
    struct stat status;
    // Asked of the open descriptor, not the path, so the answer holds for the file that will be
    // written even if the name is changed meanwhile.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1 ||
        status.st_uid != geteuid()) {
        return refuse(ERROR_ACCESS_DENIED);
    }
    // Clears O_NONBLOCK, which was needed only for the open. A new file is already empty and was
    // made with its mode, so just an existing one is cut and has its mode set.
    if (fcntl(fd, F_SETFL, 0) != 0 || (!created && (ftruncate(fd, 0) != 0 || fchmod(fd, 0600) != 0))) {
        // Saved before refuse runs, since close and unlink may change errno.
        const int error = errno;
        return refuse(ksv_posix::WindowsErrorFromErrno(error));
    }
    // Set only on success: after a refused Create, Discard finds Created false and removes
    // nothing.
    Fd = fd;
    Created = created;
    return ERROR_SUCCESS;
}

ULONG LogFile::WriteAt(uint64_t offset, const uint8_t* data, uint32_t bytes)
{
    if (ksv_fault::ShouldFail(ksv_fault::FileWrite)) return ERROR_DISK_FULL;
    if (Fd < 0) {
        return ERROR_INVALID_HANDLE;
    }
    uint32_t done = 0;
    // pwrite may take fewer bytes than asked. If 40000 of 65536 are written, the next round writes
    // 25536 at offset + 40000. After an error, the part already written stays in the file.
    while (done < bytes) {
        const ssize_t written = ksv_posix::RetryOnInterrupt(
            [&] { return pwrite(Fd, data + done, bytes - done, static_cast<off_t>(offset + done)); });
        if (written < 0) {
            return ksv_posix::WindowsErrorFromErrno(errno);
        }
        // No progress without an error would keep the loop going for ever, so it is reported as a
        // full disk.
        if (written == 0) {
            return ERROR_DISK_FULL;
        }
        done += static_cast<uint32_t>(written);
    }
    return ERROR_SUCCESS;
}

void LogFile::Close()
{
    if (Fd >= 0) {
        close(Fd);
        // Marks the descriptor as gone, so a second Close, as from the destructor, does not close
        // a number that may have been reused.
        Fd = -1;
    }
    // The file is finished: no later Discard may remove it.
    Created = false;
    Path.clear();
}

void LogFile::Discard()
{
    // Without a copy of the path: a start that ran out of memory comes here.
    if (Created) {
        // Has to come before Close, which clears both Path and Created. A file that was there
        // before Create is kept, though Create has emptied it.
        unlink(Path.c_str());
    }
    Close();
}

void BuildHeaderBuffer(uint8_t* buffer, const LogHeaderInfo& info)
{
    const SessionConfig& config = *info.Config;
    const uint32_t capacity = config.BufferBytes;
    // The zeros also serve as the terminators of the two names, which are copied without one.
    std::memset(buffer, 0, capacity);

    TRACE_LOGFILE_HEADER header;
    std::memset(&header, 0, sizeof header);
    header.BufferSize = capacity;
    header.VersionDetail.MajorVersion = TraceFormatVersion;
    header.NumberOfProcessors = info.Processors;
    header.EndTime.QuadPart = static_cast<LONGLONG>(info.EndTime);
    header.TimerResolution = info.TimerResolution;
    header.MaximumFileSize = config.MaximumFileSizeMB;
    header.LogFileMode = config.LogFileMode;
    header.BuffersWritten = info.BuffersWritten;
    header.StartBuffers = 1;
    header.PointerSize = 8;
    header.EventsLost = info.EventsLost;
    header.CpuSpeedInMHz = info.CpuMHz;
    header.BootTime.QuadPart = static_cast<LONGLONG>(info.BootTime);
    header.PerfFreq.QuadPart = static_cast<LONGLONG>(info.PerfFreq);
    header.StartTime.QuadPart = static_cast<LONGLONG>(info.StartTime);
    header.ReservedFlags = config.ClientContext;
    header.BuffersLost = info.BuffersLost;

    // The names follow when they fit both the buffer and a record's Size.
    const uint32_t namesBytes =
        static_cast<uint32_t>((config.Name.size() + 1 + config.LogFileName.size() + 1) * 2);
    uint32_t dataLength = LogfileHeaderSize;
    const uint32_t room = capacity - BufferHeaderSize;
    // The aligned length must fit the buffer, while the 16-bit Size field limits the unaligned
    // one. If either fails, both names are left out and the record ends after the fixed header.
    const bool withNames = AlignRecord(EventHeaderSize + LogfileHeaderSize + namesBytes) <= room &&
                           EventHeaderSize + LogfileHeaderSize + namesBytes <= 0xFFFF;
    if (withNames) {
        dataLength += namesBytes;
    }

    EVENT_TRACE_HEADER event;
    std::memset(&event, 0, sizeof event);
    event.Size = static_cast<USHORT>(EventHeaderSize + dataLength);
    event.Class.Type = EVENT_TRACE_TYPE_INFO;
    event.ThreadId = info.ThreadId;
    event.ProcessId = info.ProcessId;
    event.TimeStamp.QuadPart = static_cast<LONGLONG>(info.StartTime);
    event.Guid = EventTraceGuid;
    event.Flags = WNODE_FLAG_TRACED_GUID;

    uint8_t* at = buffer + BufferHeaderSize;
    std::memcpy(at, &event, sizeof event);
    std::memcpy(at + EventHeaderSize, &header, sizeof header);
    if (withNames) {
        uint8_t* names = at + EventHeaderSize + LogfileHeaderSize;
        std::memcpy(names, config.Name.data(), config.Name.size() * 2);
        // Characters take two bytes, and the extra one steps over the terminator: after a name of
        // 4 characters the log file name starts 10 bytes on.
        names += (config.Name.size() + 1) * 2;
        std::memcpy(names, config.LogFileName.data(), config.LogFileName.size() * 2);
    }
    // Size holds the exact length, but the valid part of the buffer ends at the aligned one, where
    // a next record would start.
    const uint32_t validEnd = BufferHeaderSize + AlignRecord(event.Size);
    FinishDataBuffer(buffer, capacity, validEnd, 1, 0, info.FileId);
}

uint32_t CountEvents(const uint8_t* buffer, uint32_t validEnd)
{
    uint32_t count = 0;
    uint32_t at = BufferHeaderSize;
    while (at + EventHeaderSize <= validEnd) {
        EVENT_TRACE_HEADER header;
        std::memcpy(&header, buffer + at, sizeof header);
        // A size of 0 would leave at where it is and never end the loop; one that runs past
        // validEnd would count a record that is not all there.
        if (header.Size < EventHeaderSize || at + header.Size > validEnd) {
            break;
        }
        // Padding is stepped over like a record but not counted, so a buffer of nothing but
        // padding gives 0.
        if (!(header.Guid == PaddingGuid)) {
            ++count;
        }
        at += AlignRecord(header.Size);
    }
    return count;
}

void FinishDataBuffer(uint8_t* buffer, uint32_t capacity, uint32_t validEnd, uint32_t eventCount,
                      uint64_t sequence, uint64_t fileId, uint16_t formatVersion)
{
    // Clears what an earlier use left behind the valid part, so that it does not reach the file.
    // validEnd must not exceed capacity, or the length would wrap.
    std::memset(buffer + validEnd, 0, capacity - validEnd);
    TraceBufferHeader header;
    header.Magic = TraceBufferMagic;
    header.FormatVersion = formatVersion;
    header.HeaderSize = BufferHeaderSize;
    header.BufferSize = capacity;
    header.ValidBytes = validEnd;
    header.Sequence = sequence;
    header.FileId = fileId;
    header.EventCount = eventCount;
    header.Flags = 0;
    header.Checksum = 0;
    // The header is copied twice: first with a zero checksum, so that the sum is taken with the
    // other header fields in place, then again with the result. A change to the valid bytes after
    // this makes the checksum stale.
    std::memcpy(buffer, &header, sizeof header);
    header.Checksum = BufferChecksum(buffer, validEnd);
    std::memcpy(buffer, &header, sizeof header);
}

uint64_t RingBufferCount(uint32_t maximumFileSizeMB, uint32_t bufferBytes)
{
    // Widened before multiplying, as 4096 MB is already 2^32 bytes and would overflow 32 bits. 1
    // MB in buffers of 65536 bytes gives 16; in one buffer of 1 MB it gives 1, which is raised to
    // 2 below. bufferBytes must not be 0.
    const uint64_t count = static_cast<uint64_t>(maximumFileSizeMB) * 1024 * 1024 / bufferBytes;
    return count < 2 ? 2 : count;
}

}  // namespace ksv_etw
