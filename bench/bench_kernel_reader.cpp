// What recording the real kernel costs the host, beside a baseline measured
// in the same run:
//
//   Marker/injected  LogDiagnosticEvent during a capture whose kernel
//                    session takes injected events only (no kernel reader)
//   Marker/kernel    the same during a capture of the Linux kernel, with a
//                    load thread that makes the kernel switch and interrupt
//                    (skipped where the kernel cannot be traced)
//
// Calls are paced 5 us apart, as an engine's are much further apart, and
// each is timed by itself (manual time). Counters of the kernel run: the
// kernel's event rate, the reader thread's share of one CPU and its CPU time
// per kernel event. main() prints the ratio kernel / injected.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "support/host_folders.h"
#include "include/kestov.h"
#include "platform/platform.h"
#include "platform/posix/test_interface.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::map<std::string, double> MeanNs;

void Pace(Clock::time_point from, std::chrono::nanoseconds gap)
{
    while (Clock::now() - from < gap) {
    }
}

// Short sleeps on a few threads: context switches, timer interrupts and
// softirqs at a rate of tens of thousands per second.
class KernelLoad {
public:
    KernelLoad()
    {
        for (int i = 0; i < 4; ++i) {
            Threads.emplace_back([this] {
                const timespec nap{0, 20000};
                while (Running.load()) {
                    nanosleep(&nap, nullptr);
                }
            });
        }
    }
    ~KernelLoad()
    {
        Running.store(false);
        for (std::thread& thread : Threads) {
            thread.join();
        }
    }

private:
    std::atomic<bool> Running{true};
    std::vector<std::thread> Threads;
};

void Marker(benchmark::State& state, bool kernel)
{
    if (kernel && ksv_test::KernelTracingStatus() != ERROR_SUCCESS) {
        state.SkipWithError("kernel tracing is not available (root or tracefs access needed)");
        return;
    }
    ksv_test::UseInjectedKernelSource(!kernel);
    std::unique_ptr<KernelLoad> load(kernel ? new KernelLoad : nullptr);
    StartEngineDiagnostics();
    LogDiagnosticEvent(1);  // the first call on a thread learns its id
    double totalNs = 0;
    int64_t calls = 0;
    for (auto _ : state) {
        const Clock::time_point begin = Clock::now();
        LogDiagnosticEvent(1);
        const Clock::time_point end = Clock::now();
        const double ns = std::chrono::duration<double, std::nano>(end - begin).count();
        state.SetIterationTime(ns * 1e-9);
        totalNs += ns;
        ++calls;
        Pace(end, std::chrono::microseconds(5));
    }
    ksv_test::KernelSourceStatistics statistics{};
    ksv_test::GetKernelSourceStatistics(statistics);
    StopEngineDiagnostics();
    if (kernel) {
        ksv_test::GetKernelSourceStatistics(statistics);  // the final drain included
        const double seconds = static_cast<double>(statistics.CaptureNanoseconds) * 1e-9;
        state.counters["kernel_events_per_s"] = seconds > 0 ? static_cast<double>(statistics.RecordsRead) / seconds : 0;
        state.counters["reader_cpu_pct"] =
            statistics.CaptureNanoseconds > 0
                ? 100.0 * static_cast<double>(statistics.ReaderCpuNanoseconds) /
                      static_cast<double>(statistics.CaptureNanoseconds)
                : 0;
        state.counters["reader_ns_per_event"] =
            statistics.RecordsRead > 0
                ? static_cast<double>(statistics.ReaderCpuNanoseconds) / static_cast<double>(statistics.RecordsRead)
                : 0;
        state.counters["kernel_events_lost"] = static_cast<double>(statistics.EventsLost);
    }
    MeanNs[kernel ? "kernel" : "injected"] = calls > 0 ? totalNs / static_cast<double>(calls) : 0;
    ksv_test::UseInjectedKernelSource(true);
}

BENCHMARK_CAPTURE(Marker, injected, false)->UseManualTime()->Iterations(200000);
BENCHMARK_CAPTURE(Marker, kernel, true)->UseManualTime()->Iterations(200000);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const ksv_support::HostFolders folders;
    if (!folders.Ready()) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    if (MeanNs["injected"] > 0 && MeanNs["kernel"] > 0) {
        std::printf("\nmarker during a kernel capture: %.1f ns = %.2f x the injected-source baseline (%.1f ns)\n",
                    MeanNs["kernel"], MeanNs["kernel"] / MeanNs["injected"], MeanNs["injected"]);
    }
    return 0;
}
