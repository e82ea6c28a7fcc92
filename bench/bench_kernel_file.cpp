// How many kernel events the kernel session's file holds, plain (one
// session buffer to a file buffer) against compact (the shipped form), on
// one capture of the Linux kernel at each load:
//
//   quiet   no load of ours
//   60k     two threads handing a token back and forth, paced for about
//           60,000 context switches a second
//   200k    the same for about 200,000
//
// Each run captures the kernel into a plain file large enough not to wrap,
// with the capture's settings otherwise (64 KB buffers); then recodes that
// file as the session would have stored it compactly (the very buffers, so
// the same events), and reads both back with ProcessTrace. Counters:
//
//   events_per_s            the kernel events the capture recorded a second
//   plain_events_per_MB     in the plain file; compact_events_per_MB likewise
//   ratio                   compact / plain events per MB
//   plain_coverage_s        seconds of events a 10 MB file holds at this
//                           rate; compact_coverage_s likewise
//   write_ns_per_event      the kernel reader and writer threads' CPU per
//                           event in the capture (plain form)
//   coding_ns_per_event     what compact coding adds to it
//   read_plain_ns, read_compact_ns  ProcessTrace's CPU per event
//
// The kernel capture runs only where the kernel can be traced (root or
// tracefs access) and no other process holds the kernel logger.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/posix/test_interface.h"
#include "support/temp_folder.h"
#include "support/trace_session.h"
#include "support/windows_path.h"

namespace {

using Clock = std::chrono::steady_clock;

uint64_t Nanoseconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

// CPU time of this process's threads of one name, from their schedstat (ns).
uint64_t ThreadsCpuNs(const char* name)
{
    uint64_t total = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return 0;
    }
    while (dirent* entry = readdir(tasks)) {
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(base + "/comm");
        std::string threadName;
        if (!std::getline(comm, threadName) || threadName != name) {
            continue;
        }
        std::ifstream stat(base + "/schedstat");
        uint64_t onCpu = 0;
        if (stat >> onCpu) {
            total += onCpu;
        }
    }
    closedir(tasks);
    return total;
}

// Two threads passing a token through eventfds: each pass blocks one and
// wakes the other, about four context switches a round. The first thread
// paces the rounds by spinning, which switches nothing.
class PingPong {
public:
    explicit PingPong(double switchesPerSecond)
    {
        if (switchesPerSecond <= 0) {
            return;
        }
        const auto gap = std::chrono::nanoseconds(static_cast<int64_t>(4e9 / switchesPerSecond));
        Ping = eventfd(0, EFD_CLOEXEC);
        Pong = eventfd(0, EFD_CLOEXEC);
        Threads.emplace_back([this] {
            uint64_t value = 0;
            while (read(Ping, &value, sizeof value) == sizeof value && Running.load()) {
                value = 1;
                (void)!write(Pong, &value, sizeof value);
            }
        });
        Threads.emplace_back([this, gap] {
            auto next = Clock::now();
            uint64_t value = 1;
            while (Running.load()) {
                next += gap;
                while (Clock::now() < next) {
                }
                value = 1;
                (void)!write(Ping, &value, sizeof value);
                (void)!read(Pong, &value, sizeof value);
            }
        });
    }
    ~PingPong()
    {
        Running.store(false);
        if (Threads.empty()) {
            return;
        }
        uint64_t value = 1;
        (void)!write(Ping, &value, sizeof value);
        (void)!write(Pong, &value, sizeof value);
        for (std::thread& thread : Threads) {
            thread.join();
        }
        close(Ping);
        close(Pong);
    }

private:
    std::atomic<bool> Running{true};
    int Ping = -1;
    int Pong = -1;
    std::vector<std::thread> Threads;
};

// The kernel block of a capture, but sequential and large enough not to wrap.
ksv_support::SessionProperties MakeBlock(const std::string& file)
{
    ksv_support::SessionSettings settings;
    settings.MinimumBuffers = 32;
    settings.MaximumBuffers = 52;
    settings.MaximumFileSizeMB = 256;
    ksv_support::SessionProperties block = ksv_support::MakeBlock(file, settings);
    // The capture's groups, in the flag extension as the capture gives them:
    // images, context switches, DPCs, interrupts.
    const ULONG masks[2] = {0x00000307, 0x00004084};
    block.SetFlagExtension(masks, 2);
    return block;
}

uint64_t EventsRead = 0;
VOID WINAPI CountEvent(PEVENT_TRACE)
{
    ++EventsRead;
}
ULONG WINAPI NextBuffer(PEVENT_TRACE_LOGFILEW)
{
    return 1;
}

// ProcessTrace over one file: events and CPU nanoseconds.
uint64_t ReadBack(const std::string& path, uint64_t& cpuNs)
{
    std::u16string name = ksv_support::WindowsPath(path);
    EVENT_TRACE_LOGFILEW logfile{};
    logfile.LogFileName = &name[0];
    logfile.LogfileHeader.ReservedFlags = 2;
    logfile.EventCallback = CountEvent;
    logfile.BufferCallback = NextBuffer;
    EventsRead = 0;
    const uint64_t from = Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
    TRACEHANDLE handle = OpenTraceW(&logfile);
    if (handle == INVALID_PROCESSTRACE_HANDLE) {
        return 0;
    }
    ProcessTrace(&handle, 1, nullptr, nullptr);
    CloseTrace(handle);
    cpuNs = Nanoseconds(CLOCK_THREAD_CPUTIME_ID) - from;
    return EventsRead;
}

uint64_t FileBytes(const std::string& path)
{
    struct stat status{};
    return stat(path.c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

constexpr double MB = 1024.0 * 1024.0;

void KernelFile(benchmark::State& state)
{
    if (ksv_test::KernelTracingStatus() != ERROR_SUCCESS) {
        state.SkipWithError("kernel tracing is not available (root or tracefs access needed)");
        return;
    }
    ksv_test::UseInjectedKernelSource(false);
    ksv_test::StoreKernelBuffersCompactly(false);
    ksv_support::TempFolder dir("bench_kernel_file");
    const std::string plainPath = dir / "plain.etl";
    const std::string compactPath = dir / "compact.etl";
    const double rate = static_cast<double>(state.range(0));
    for (auto _ : state) {
        PingPong load(rate);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ksv_support::SessionProperties block = MakeBlock(plainPath);
        TRACEHANDLE handle = 0;
        // Another process may hold the kernel logger for a while.
        ULONG status = ERROR_ALREADY_EXISTS;
        for (int attempt = 0; attempt < 60 && status == ERROR_ALREADY_EXISTS; ++attempt) {
            status = StartTraceW(&handle, KERNEL_LOGGER_NAMEW, block.Properties());
            if (status == ERROR_ALREADY_EXISTS) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
        }
        if (status != ERROR_SUCCESS) {
            state.SkipWithError(status == ERROR_ALREADY_EXISTS ? "the kernel logger is held elsewhere"
                                                               : "the kernel logger does not start");
            break;
        }
        const uint64_t cpuBefore = ThreadsCpuNs("kestov-kernel") + ThreadsCpuNs("kestov-writer");
        const uint64_t wallBefore = Nanoseconds(CLOCK_MONOTONIC);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const uint64_t cpuAfter = ThreadsCpuNs("kestov-kernel") + ThreadsCpuNs("kestov-writer");
        ControlTraceW(handle, nullptr, block.Properties(), EVENT_TRACE_CONTROL_STOP);
        const double seconds = static_cast<double>(Nanoseconds(CLOCK_MONOTONIC) - wallBefore) / 1e9;

        ksv_test::RecodeStatistics recode{};
        ksv_test::RecodeKernelFile(plainPath.c_str(), compactPath.c_str(), recode);
        uint64_t readPlainNs = 0;
        uint64_t readCompactNs = 0;
        const uint64_t plainEvents = ReadBack(plainPath, readPlainNs);
        const uint64_t compactEvents = ReadBack(compactPath, readCompactNs);
        if (plainEvents != compactEvents || plainEvents < 2) {
            state.SkipWithError("the compact file does not give back the plain file's events");
            break;
        }
        const double events = static_cast<double>(plainEvents - 1);
        const double plainPerMB = events / (static_cast<double>(FileBytes(plainPath)) / MB);
        const double compactPerMB = events / (static_cast<double>(FileBytes(compactPath)) / MB);
        const double perSecond = events / seconds;
        state.counters["events_per_s"] = perSecond;
        state.counters["plain_events_per_MB"] = plainPerMB;
        state.counters["compact_events_per_MB"] = compactPerMB;
        state.counters["ratio"] = compactPerMB / plainPerMB;
        state.counters["plain_coverage_s"] = plainPerMB * 10 / perSecond;
        state.counters["compact_coverage_s"] = compactPerMB * 10 / perSecond;
        state.counters["write_ns_per_event"] = static_cast<double>(cpuAfter - cpuBefore) / events;
        state.counters["coding_ns_per_event"] = static_cast<double>(recode.CodingCpuNanoseconds) / events;
        state.counters["read_plain_ns"] = static_cast<double>(readPlainNs) / events;
        state.counters["read_compact_ns"] = static_cast<double>(readCompactNs) / events;
    }
    ksv_test::StoreKernelBuffersCompactly(true);
}

}  // namespace

BENCHMARK(KernelFile)->Arg(0)->Arg(60000)->Arg(200000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
