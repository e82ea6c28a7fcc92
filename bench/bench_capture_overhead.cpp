// What a capture with the Linux kernel as the kernel session's source costs:
// CPU time of the facility's own threads (the kernel reader and the
// sessions' writer threads, named "kestov-writer" where the build names
// them) per kernel event recorded, and per second of capture, while two threads of
// this program ping-pong through pipes, paced so that the machine makes
// about 50,000 kernel events a second. The CPU time of a thread is its
// schedstat run time, read just before the capture stops; every thread of
// the process but the benchmark's own is the facility's.
//
// Skipped where this process may not trace the kernel through tracefs.
#include <benchmark/benchmark.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/host_folders.h"
#include "include/kestov.h"
#include "platform/platform.h"
#include "platform/posix/test_interface.h"

namespace fs = std::filesystem;

namespace {

long ThreadId()
{
    return static_cast<long>(syscall(SYS_gettid));
}

// The benchmark's own threads: main, the pacing thread, its partner.
std::atomic<long> OurThreads[3];

// Run time in ns of every thread of this process but ours, and of it the
// sessions' writer threads'.
struct RunTimes {
    uint64_t All;
    uint64_t Writers;
};

RunTimes OtherThreadsRunNs()
{
    RunTimes total{0, 0};
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        const long tid = std::atol(task.path().filename().c_str());
        if (tid == OurThreads[0].load() || tid == OurThreads[1].load() || tid == OurThreads[2].load()) {
            continue;
        }
        std::ifstream schedstat(task.path() / "schedstat");
        uint64_t runNs = 0;
        if (schedstat >> runNs) {
            total.All += runNs;
            std::ifstream comm(task.path() / "comm");
            std::string name;
            if (comm >> name && name == "kestov-writer") {
                total.Writers += runNs;
            }
        }
    }
    return total;
}

void PingPong(std::atomic<bool>& stop, std::atomic<int>& ready, long periodNs)
{
    int there[2];
    int back[2];
    if (pipe(there) != 0 || pipe(back) != 0) {
        return;
    }
    std::thread partner([&] {
        OurThreads[2].store(ThreadId());
        ready.fetch_add(1);
        char byte;
        while (read(there[0], &byte, 1) == 1 && byte != 'q') {
            benchmark::DoNotOptimize(write(back[1], &byte, 1));
        }
    });
    while (ready.load() < 1) {
    }
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    char byte = 'p';
    while (!stop.load()) {
        benchmark::DoNotOptimize(write(there[1], &byte, 1));
        benchmark::DoNotOptimize(read(back[0], &byte, 1));
        next.tv_nsec += periodNs;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    byte = 'q';
    benchmark::DoNotOptimize(write(there[1], &byte, 1));
    partner.join();
    for (int fd : {there[0], there[1], back[0], back[1]}) {
        close(fd);
    }
}

void CaptureOverhead(benchmark::State& state)
{
    const long periodNs = state.range(0);
    for (auto _ : state) {
        OurThreads[0].store(ThreadId());
        std::atomic<bool> stop{false};
        std::atomic<int> ready{0};
        StartEngineDiagnostics();
        const RunTimes before = OtherThreadsRunNs();
        std::thread load([&] {
            OurThreads[1].store(ThreadId());
            if (periodNs > 0) {
                PingPong(stop, ready, periodNs);
            }
        });
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const RunTimes after = OtherThreadsRunNs();
        const uint64_t facilityNs = after.All - before.All;
        const uint64_t writersNs = after.Writers - before.Writers;
        stop.store(true);
        load.join();
        ksv_test::KernelSourceStatistics statistics{};
        ksv_test::GetKernelSourceStatistics(statistics);
        StopEngineDiagnostics();
        DiagnoseEngineAndReport();
        if (statistics.EventsWritten == 0) {
            state.SkipWithError("no kernel event recorded: another controller may hold the kernel logger");
            break;
        }
        const double events = static_cast<double>(statistics.EventsWritten);
        const double seconds = static_cast<double>(statistics.CaptureNanoseconds) / 1e9;
        state.SetIterationTime(seconds);
        state.counters["events"] = events;
        state.counters["events_per_s"] = seconds > 0 ? events / seconds : 0;
        state.counters["lost"] = static_cast<double>(statistics.EventsLost);
        state.counters["facility_ns_per_event"] = events > 0 ? static_cast<double>(facilityNs) / events : 0;
        state.counters["writers_ns_per_event"] = events > 0 ? static_cast<double>(writersNs) / events : 0;
        state.counters["facility_us_per_s"] = seconds > 0 ? static_cast<double>(facilityNs) / 1e3 / seconds : 0;
        state.counters["reader_ns_per_event"] =
            events > 0 ? static_cast<double>(statistics.ReaderCpuNanoseconds) / events : 0;
    }
}
// One round trip every 50 us (two context switches and a wake-up each), and
// every 170 us and every millisecond, and none (0: the machine idles, as far
// as this program goes): the rest is what the rest of the machine does.
BENCHMARK(CaptureOverhead)->Arg(50000)->Arg(170000)->Arg(1000000)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (ksv_test::KernelTracingStatus() != ERROR_SUCCESS) {
        std::printf("capture overhead: not measurable here (no tracefs access)\n");
        return 0;
    }
    const ksv_support::HostFolders folders;
    if (!folders.Ready()) {
        return 1;
    }
    ksv_test::UseRealClock();
    ksv_test::UseInjectedKernelSource(false);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
