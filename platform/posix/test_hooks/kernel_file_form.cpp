// The test build's choice of how kernel sessions store their buffers, and
// a plain file recoded compactly, to compare the two forms on one capture.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/posix/etw/facility/session_file_writer.h"
#include "platform/posix/etw/logfile/compact_buffer_writer.h"
#include "platform/posix/etw/logfile/log_file.h"
#include "platform/posix/test_interface.h"

namespace ksv_etw {

namespace {

// Holds the process-wide choice between compact and plain kernel buffers, and recodes a plain log
// file independently of that choice. RecodeKernelFile copies the header buffer, then passes the
// data buffers in file order through one CompactBufferWriter. It writes a buffer out when the
// coder is full, and once more at the end for what the coder still holds.
std::atomic<bool> Compact{true};

}  // namespace

bool KernelBuffersCompact()
{
    return Compact.load(std::memory_order_relaxed);
}

}  // namespace ksv_etw

namespace ksv_test {

void StoreKernelBuffersCompactly(bool compact)
{
    ksv_etw::Compact.store(compact, std::memory_order_relaxed);
}

}  // namespace ksv_test

namespace ksv_test {

namespace {

uint64_t ThreadCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

// A short read counts as failure, so the end of the file, or a partial last buffer, ends the
// recoding loop.
bool ReadWhole(int fd, uint64_t offset, uint8_t* into, uint32_t bytes)
{
    return pread(fd, into, bytes, static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes);
}

bool WriteWhole(int fd, uint64_t offset, const uint8_t* from, uint32_t bytes)
{
    return pwrite(fd, from, bytes, static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes);
}

}  // namespace

ULONG RecodeKernelFile(const char* plainPath, const char* compactPath, RecodeStatistics& statistics)
{
    using namespace ksv_etw;
    statistics = RecodeStatistics{};
    const int in = open(plainPath, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return ERROR_FILE_NOT_FOUND;
    }
    const int out = open(compactPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        close(in);
        return ERROR_ACCESS_DENIED;
    }
    TraceBufferHeader first{};
    ULONG result = ERROR_BAD_FORMAT;
    // The buffer size comes from the file itself, so it is bounded before it sizes the vectors and
    // offsets; outside the bounds the result stays ERROR_BAD_FORMAT.
    if (ReadWhole(in, 0, reinterpret_cast<uint8_t*>(&first), sizeof first) && first.BufferSize >= MinBufferBytes &&
        first.BufferSize <= MaxBufferBytes) {
        const uint32_t bytes = first.BufferSize;
        std::vector<uint8_t> plain(bytes);
        std::vector<uint8_t> compact(bytes);
        CompactBufferWriter coder(bytes);
        // Numbers the output buffers and also places them, the header being 0: with 65536-byte
        // buffers, sequence 3 lands at offset 196608.
        uint64_t sequence = 1;
        uint64_t cpu = 0;
        result = ReadWhole(in, 0, plain.data(), bytes) && WriteWhole(out, 0, plain.data(), bytes) ? ERROR_SUCCESS
                                                                                                  : ERROR_WRITE_FAULT;
        // Finish must stamp the buffer with the current sequence before this call, which writes at
        // that position and then advances it.
        const auto emit = [&](const uint8_t* buffer) {
            if (!WriteWhole(out, sequence * bytes, buffer, bytes)) {
                result = ERROR_WRITE_FAULT;
            }
            ++sequence;
            ++statistics.CompactBuffers;
        };
        for (uint64_t position = 1; result == ERROR_SUCCESS && ReadWhole(in, position * bytes, plain.data(), bytes);
             ++position) {
            TraceBufferHeader header;
            std::memcpy(&header, plain.data(), sizeof header);
            // Skipped buffers leave no gap in the output, since only emit advances sequence. The
            // ValidBytes check keeps the coder from reading past the end of plain.
            if (header.Magic != TraceBufferMagic || header.FileId != first.FileId || header.ValidBytes > bytes) {
                continue;
            }
            ++statistics.PlainBuffers;
            statistics.Events += header.EventCount;
            uint64_t from = ThreadCpuNanoseconds();
            CompactBufferWriter::Added added = coder.Add(plain.data(), header.ValidBytes);
            // Full means this buffer was not taken: the coder's content is finished and written,
            // then the same buffer is offered again.
            if (added == CompactBufferWriter::Added::Full) {
                coder.Finish(compact.data(), sequence, first.FileId);
                cpu += ThreadCpuNanoseconds() - from;
                emit(compact.data());
                // Restarts the measurement after the write, so that file output does not count as
                // coding time.
                from = ThreadCpuNanoseconds();
                added = coder.Add(plain.data(), header.ValidBytes);
            }
            cpu += ThreadCpuNanoseconds() - from;
            // A buffer the coder cannot hold goes out in plain form under the next output
            // sequence; emit counts it among CompactBuffers too.
            if (added == CompactBufferWriter::Added::TooBig) {
                FinishDataBuffer(plain.data(), bytes, header.ValidBytes, header.EventCount, sequence, first.FileId);
                emit(plain.data());
            }
        }
        // Without this last flush, the events added since the last full buffer would be missing
        // from the output.
        if (!coder.Empty()) {
            coder.Finish(compact.data(), sequence, first.FileId);
            emit(compact.data());
        }
        statistics.CodingCpuNanoseconds = cpu;
    }
    close(in);
    close(out);
    return result;
}

}  // namespace ksv_test
