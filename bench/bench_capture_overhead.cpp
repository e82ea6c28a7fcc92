// What a capture with the Linux kernel as the kernel session's source costs:
// CPU time of the facility's own threads (the kernel reader and the
// sessions' writer threads, named "kestov-writer" where the build names
// them) per second of capture and per kernel event recorded, while two
// threads of this program ping-pong through pipes at a chosen period (or
// not at all). The CPU time of a thread is its schedstat run time, and its
// wakes the times it was run, both over a window of the capture's steady
// state (from a second after the start to just before the stop); every
// thread of the process but the benchmark's own is the facility's. The
// baseline of a writer's looks is a thread of the benchmark's own that only
// sleeps 16 ms in a loop, measured the same way over the same window: on a
// virtual machine most of what a wake costs is the scheduler's. The
// kernel reader wakes as rarely as once a second, so the events are counted
// over the whole capture, after the stop has drained them: the cost per
// event is the CPU per second over the events per second.
//
// Skipped where this process may not trace the kernel through tracefs.
#include <benchmark/benchmark.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/empty_sleeper.h"
#include "support/host_folders.h"
#include "support/trace_session.h"
#include "include/kestov.h"
#include "platform/platform.h"
#include "platform/posix/test_interface.h"

namespace fs = std::filesystem;

namespace {

long ThreadId()
{
    return static_cast<long>(syscall(SYS_gettid));
}

// The benchmark's own threads: main, the pacing thread, its partner, the
// empty sleeper.
std::atomic<long> OurThreads[4];

// Run time in ns and times run of the facility's threads: all of them, the
// kernel reader, the kernel session's writer and the private session's.
// The kernel session's writer is started before the reader, the private
// session's after it: their thread ids tell them apart.
using bench_sleeper::ThreadUse;
using bench_sleeper::UseOf;

struct RunTimes {
    ThreadUse All;
    ThreadUse Reader;
    ThreadUse KernelWriter;
    ThreadUse PrivateWriter;
};

RunTimes OtherThreadsRunNs()
{
    struct Seen {
        long Tid;
        std::string Name;
        ThreadUse Use;
    };
    std::vector<Seen> threads;
    long reader = -1;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        const long tid = std::atol(task.path().filename().c_str());
        bool ours = false;
        for (const std::atomic<long>& our : OurThreads) {
            ours = ours || tid == our.load();
        }
        if (ours) {
            continue;
        }
        std::ifstream schedstat(task.path() / "schedstat");
        uint64_t waitNs = 0;
        Seen seen{tid, std::string(), ThreadUse()};
        if (schedstat >> seen.Use.RunNs >> waitNs >> seen.Use.Runs) {
            std::ifstream comm(task.path() / "comm");
            comm >> seen.Name;
            reader = seen.Name == "kestov-kernel" ? tid : reader;
            threads.push_back(seen);
        }
    }
    RunTimes total;
    const auto add = [](ThreadUse& to, const ThreadUse& use) {
        to.RunNs += use.RunNs;
        to.Runs += use.Runs;
    };
    for (const Seen& seen : threads) {
        add(total.All, seen.Use);
        if (seen.Tid == reader) {
            add(total.Reader, seen.Use);
        } else if (seen.Name == "kestov-writer") {
            add(seen.Tid < reader ? total.KernelWriter : total.PrivateWriter, seen.Use);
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
    const bool waits = state.range(1) != 0;
    state.SetLabel(waits ? "waits recorded" : "switch ids only");
    for (auto _ : state) {
        OurThreads[0].store(ThreadId());
        std::atomic<bool> stop{false};
        std::atomic<int> ready{0};
        ksv_test::RecordKernelWaits(waits);
        StartEngineDiagnostics();
        ksv_test::RecordKernelWaits(true);
        std::thread load([&] {
            OurThreads[1].store(ThreadId());
            if (periodNs > 0) {
                PingPong(stop, ready, periodNs);
            }
        });
        std::thread sleeper(bench_sleeper::EmptySleeper, std::cref(stop), std::ref(OurThreads[3]));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const RunTimes before = OtherThreadsRunNs();
        const ThreadUse sleeperBefore = UseOf(OurThreads[3].load());
        const auto windowStart = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(6));
        const RunTimes after = OtherThreadsRunNs();
        const ThreadUse sleeperAfter = UseOf(OurThreads[3].load());
        const double window =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - windowStart).count();
        stop.store(true);
        load.join();
        sleeper.join();
        StopEngineDiagnostics();
        // The reader's figures are final once the stop has drained it.
        ksv_test::KernelSourceStatistics statistics{};
        ksv_test::GetKernelSourceStatistics(statistics);
        DiagnoseEngineAndReport();
        if (statistics.EventsWritten == 0) {
            state.SkipWithError("no kernel event recorded: another controller may hold the kernel logger");
            break;
        }
        const double events = static_cast<double>(statistics.EventsWritten);
        const double seconds = static_cast<double>(statistics.CaptureNanoseconds) / 1e9;
        const double rate = seconds > 0 ? events / seconds : 0;
        const auto perSecond = [&](uint64_t later, uint64_t earlier) {
            return static_cast<double>(later - earlier) / window;
        };
        const double facilityNsPerS = perSecond(after.All.RunNs, before.All.RunNs);
        const double writersNsPerS = perSecond(after.KernelWriter.RunNs, before.KernelWriter.RunNs) +
                                     perSecond(after.PrivateWriter.RunNs, before.PrivateWriter.RunNs);
        state.SetIterationTime(seconds);
        state.counters["events"] = events;
        state.counters["events_per_s"] = rate;
        state.counters["lost"] = static_cast<double>(statistics.EventsLost);
        state.counters["facility_us_per_s"] = facilityNsPerS / 1e3;
        state.counters["facility_ns_per_event"] = rate > 0 ? facilityNsPerS / rate : 0;
        state.counters["writers_ns_per_event"] = rate > 0 ? writersNsPerS / rate : 0;
        // Over the whole capture, the stop's drain included.
        state.counters["reader_ns_per_event"] =
            events > 0 ? static_cast<double>(statistics.ReaderCpuNanoseconds) / events : 0;
        state.counters["reader_us_per_s"] = perSecond(after.Reader.RunNs, before.Reader.RunNs) / 1e3;
        state.counters["kernel_writer_us_per_s"] = perSecond(after.KernelWriter.RunNs, before.KernelWriter.RunNs) / 1e3;
        state.counters["private_writer_us_per_s"] =
            perSecond(after.PrivateWriter.RunNs, before.PrivateWriter.RunNs) / 1e3;
        state.counters["reader_wakes_per_s"] = perSecond(after.Reader.Runs, before.Reader.Runs);
        state.counters["kernel_writer_wakes_per_s"] = perSecond(after.KernelWriter.Runs, before.KernelWriter.Runs);
        state.counters["private_writer_wakes_per_s"] = perSecond(after.PrivateWriter.Runs, before.PrivateWriter.Runs);
        const auto perWake = [](const ThreadUse& later, const ThreadUse& earlier) {
            return later.Runs > earlier.Runs
                       ? static_cast<double>(later.RunNs - earlier.RunNs) / static_cast<double>(later.Runs - earlier.Runs) / 1e3
                       : 0;
        };
        state.counters["private_writer_us_per_wake"] = perWake(after.PrivateWriter, before.PrivateWriter);
        state.counters["sleeper_us_per_s"] = perSecond(sleeperAfter.RunNs, sleeperBefore.RunNs) / 1e3;
        state.counters["sleeper_us_per_wake"] = perWake(sleeperAfter, sleeperBefore);
        state.counters["other_wakes_per_s"] =
            perSecond(after.All.Runs, before.All.Runs) - state.counters["reader_wakes_per_s"] -
            state.counters["kernel_writer_wakes_per_s"] - state.counters["private_writer_wakes_per_s"];
    }
}
// One round trip every 50 us (two context switches and a wake-up each), and
// every 170 us, 1 ms and 4 ms, and none (0: the machine idles, as far as
// this program goes): the rest is what the rest of the machine does. The
// second argument 1 records what a wait is made of (the old thread's state,
// wake-ups, the faults and block I/O behind disk waits, thread names); 0,
// the baseline in the same run, the switches' thread ids alone.
BENCHMARK(CaptureOverhead)
    ->Args({50000, 0})
    ->Args({50000, 1})
    ->Args({170000, 0})
    ->Args({170000, 1})
    ->Args({1000000, 1})
    ->Args({4000000, 1})
    ->Args({0, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The floor under those figures: the kernel logger alone, asked for image
// loads only, so that the kernel records nothing for it and its reader and
// writer threads do no more than a quiet machine asks of them, whatever the
// rest of the machine does. Their CPU and wakes per second.
void KernelLoggerFloor(benchmark::State& state)
{
    const fs::path file = fs::temp_directory_path() / ("kestov-floor-" + std::to_string(getpid()) + ".etl");
    ksv_support::SessionSettings settings;
    settings.LogFileMode = EVENT_TRACE_FILE_MODE_CIRCULAR;
    settings.MaximumFileSizeMB = 10;
    for (auto _ : state) {
        OurThreads[0].store(ThreadId());
        ksv_support::SessionProperties block = ksv_support::MakeBlock(file.string(), settings);
        EVENT_TRACE_PROPERTIES* properties = block.Properties();
        properties->EnableFlags = EVENT_TRACE_FLAG_IMAGE_LOAD;
        TRACEHANDLE handle = 0;
        if (StartTraceW(&handle, u"NT Kernel Logger", properties) != ERROR_SUCCESS) {
            state.SkipWithError("the kernel logger did not start: another controller may hold it");
            break;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const RunTimes before = OtherThreadsRunNs();
        const auto windowStart = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(6));
        const RunTimes after = OtherThreadsRunNs();
        const double window =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - windowStart).count();
        ControlTraceW(handle, nullptr, properties, EVENT_TRACE_CONTROL_STOP);
        fs::remove(file);
        const auto perSecond = [&](uint64_t later, uint64_t earlier) {
            return static_cast<double>(later - earlier) / window;
        };
        state.SetIterationTime(window);
        state.counters["facility_us_per_s"] = perSecond(after.All.RunNs, before.All.RunNs) / 1e3;
        state.counters["reader_us_per_s"] = perSecond(after.Reader.RunNs, before.Reader.RunNs) / 1e3;
        state.counters["kernel_writer_us_per_s"] = perSecond(after.KernelWriter.RunNs, before.KernelWriter.RunNs) / 1e3;
        state.counters["reader_wakes_per_s"] = perSecond(after.Reader.Runs, before.Reader.Runs);
        state.counters["kernel_writer_wakes_per_s"] = perSecond(after.KernelWriter.Runs, before.KernelWriter.Runs);
    }
}
BENCHMARK(KernelLoggerFloor)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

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
