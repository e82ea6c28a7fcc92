// Reading an instance's per-CPU ring buffers through trace_pipe_raw: whole
// binary pages, without blocking, one read per page. The pages go to a
// sink that parses them (ring_page.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ksv_etw {

class TracefsReader {
public:
    TracefsReader() = default;
    TracefsReader(const TracefsReader&) = delete;
    TracefsReader& operator=(const TracefsReader&) = delete;
    ~TracefsReader() { Close(); }

    // Opens every CPU's trace_pipe_raw of the instance: 0, or when none
    // opened the errno of the last failure (ENOENT when there is none).
    int Open(const std::string& instanceDirectory, size_t pageBytes);
    void Close();
    // Closes the files unless `alreadyClosed` (a forked child's, at the
    // fork), and forgets them.
    void Forget(bool alreadyClosed)
    {
        if (!alreadyClosed) {
            Close();
        }
        ReleaseFiles();
    }

    using PageSink = void (*)(void* context, uint32_t cpu, const uint8_t* page, size_t length);
    // Reads the pages ready now on every CPU, at most `maxPagesPerCpu` each.
    // Returns the pages read.
    // With `done` (by CPU number, CpuSlots() long), a CPU whose entry is set,
    // before a read or by the sink, is read no further.
    size_t ReadReady(PageSink sink, void* context, size_t maxPagesPerCpu,
                     const std::vector<uint8_t>* done = nullptr);

    // Hands the open files to the caller, to close them elsewhere (closing
    // takes a lock of the kernel's that an instance removal holds long).
    std::vector<int> ReleaseFiles()
    {
        std::vector<int> fds = Descriptors();
        Cpus.clear();
        Slots = 0;
        return fds;
    }

    // The open trace_pipe_raw files, for a wait on their readiness.
    std::vector<int> Descriptors() const
    {
        std::vector<int> fds;
        for (const Cpu& cpu : Cpus) {
            fds.push_back(cpu.Fd);
        }
        return fds;
    }

    // The CPUs whose file is open.
    std::vector<uint32_t> CpuNumbers() const
    {
        std::vector<uint32_t> numbers;
        for (const Cpu& cpu : Cpus) {
            numbers.push_back(cpu.Number);
        }
        return numbers;
    }

    // Highest CPU number read, plus one.
    uint32_t CpuSlots() const { return Slots; }

private:
    struct Cpu {
        uint32_t Number;
        int Fd;
    };
    std::vector<Cpu> Cpus;
    std::vector<uint8_t> Page;
    uint32_t Slots = 0;
};

// The size of one ring-buffer page of the instance (its sub-buffer size).
size_t RingPageBytes(const std::string& instanceDirectory);

}  // namespace ksv_etw
