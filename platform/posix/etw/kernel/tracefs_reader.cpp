/*
 * Opens the raw ring-buffer file of each online CPU of a tracefs instance and hands their pages,
 * one read at a time, to a caller's sink. All CPUs share one page buffer, which Open sizes, so
 * Open must come before ReadReady; RingPageBytes can supply that size. Reads do not block, so a
 * pass ends once each CPU is drained, marked done or at its page limit.
 */
#include "platform/posix/etw/kernel/tracefs_reader.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/posix/etw/kernel/tracefs_format.h"

namespace ksv_etw {

size_t RingPageBytes(const std::string& instanceDirectory)
{
    // Empty or non-numeric text parses as 0 and falls through to the system's page size below; "8"
    // gives 8192.
    const std::string text = ReadSmallFile(instanceDirectory + "/buffer_subbuf_size_kb");
    const unsigned long kb = std::strtoul(text.c_str(), nullptr, 10);
    if (kb >= 4 && kb <= 1024) {
        return kb * 1024;
    }
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<size_t>(page) : 4096;
}

int TracefsReader::Open(const std::string& instanceDirectory, size_t pageBytes)
{
    Close();
    const std::string perCpu = instanceDirectory + "/per_cpu";
    DIR* dir = opendir(perCpu.c_str());
    if (dir == nullptr) {
        return errno;
    }
    // Holds the errno of the last skipped CPU, and is returned only when no file opened at all.
    int error = ENOENT;
    while (const dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, "cpu", 3) != 0) {
            continue;
        }
        char* end = nullptr;
        const unsigned long number = std::strtoul(entry->d_name + 3, &end, 10);
        if (end == entry->d_name + 3 || *end != '\0' || number > 0xFFFF) {
            continue;
        }
        const std::string path = perCpu + "/" + entry->d_name + "/trace_pipe_raw";
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            error = errno;
            // A processor that is possible but not online has no ring to
            // read; any other failure (descriptors, memory, access) would
            // leave an online processor unread while the capture runs.
            if (error == ENOENT || error == ENODEV || error == ENXIO) {
                continue;
            }
            closedir(dir);
            Close();
            return error;
        }
        Cpus.push_back(Cpu{static_cast<uint32_t>(number), fd});
        // Numbers may have gaps: cpu0 and cpu3 alone give 4 slots, so an array of that length can
        // be indexed by CPU number.
        if (number + 1 > Slots) {
            Slots = static_cast<uint32_t>(number + 1);
        }
    }
    closedir(dir);
    Page.assign(pageBytes, 0);
    return Cpus.empty() ? error : 0;
}

void TracefsReader::Close()
{
    for (const Cpu& cpu : Cpus) {
        close(cpu.Fd);
    }
    Cpus.clear();
    Slots = 0;
}

size_t TracefsReader::ReadReady(PageSink sink, void* context, size_t maxPagesPerCpu,
                                const std::vector<uint8_t>* done)
{
    size_t pages = 0;
    for (const Cpu& cpu : Cpus) {
        for (size_t i = 0; i < maxPagesPerCpu; ++i) {
            if (done != nullptr && cpu.Number < done->size() && (*done)[cpu.Number] != 0) {
                break;
            }
            const ssize_t got = read(cpu.Fd, Page.data(), Page.size());
            if (got <= 0) {
                break;  // EAGAIN: nothing more on this CPU now
            }
            // The next read overwrites Page, so the sink must copy whatever it wants to keep.
            sink(context, cpu.Number, Page.data(), static_cast<size_t>(got));
            ++pages;
        }
    }
    return pages;
}

}  // namespace ksv_etw
