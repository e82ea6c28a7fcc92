// What the private session's writer thread costs while nothing marks: it
// cannot be woken by a marker, so it looks on its own, at its longest sleep
// (writer_poll.h) once it has backed off. The baseline is a thread of this
// program that only sleeps 16 ms in a loop, measured over the same windows:
// on a virtual machine most of what a wake costs is the scheduler's, and
// what a look adds is the rest.
//
// Over ten windows of a second each, from schedstat: the writer's and the
// sleeper's run time and wakes; the medians of each per second and per
// wake, and of the window's ratio of the two per wake (1 when a look costs
// what an empty wake does).
//
// SteadyLooks: the same writer while an engine thread marks at a steady
// rate, as at its buffer edges (the markers of each millisecond together):
// a look that finds a buffer to write sleeps the shortest again, so there
// the looks follow the buffers. Medians over five windows of a second, and
// the markers lost.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/empty_sleeper.h"
#include "bench/marker_session.h"
#include "bench/support/host_benchmark.h"
#include "include/kestov.h"

namespace {

constexpr int Windows = 10;
constexpr auto Window = std::chrono::seconds(1);

using bench_sleeper::ThreadUse;
using bench_sleeper::UseOf;

// The private session's writer: the writer thread started last (the capture
// starts the kernel session first), so the one with the highest thread id.
long PrivateWriter()
{
    long newestTid = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        const long tid = std::atol(task.path().filename().c_str());
        if (comm >> name && name == "kestov-writer" && tid > newestTid) {
            newestTid = tid;
        }
    }
    return newestTid;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The writer's run time and wakes a second and its run time a wake, window by window.
struct WriterWindows {
    std::vector<double> PerS, Wakes, PerWake;

    void Add(const ThreadUse& before, const ThreadUse& after, double seconds)
    {
        const double ns = static_cast<double>(after.RunNs - before.RunNs);
        const double runs = static_cast<double>(after.Runs - before.Runs);
        PerS.push_back(ns / seconds / 1e3);
        Wakes.push_back(runs / seconds);
        PerWake.push_back(runs > 0 ? ns / runs / 1e3 : 0);
    }

    void Count(benchmark::State& state) const
    {
        state.counters["writer_us_per_s"] = Median(PerS);
        state.counters["writer_wakes_per_s"] = Median(Wakes);
        state.counters["writer_us_per_wake"] = Median(PerWake);
    }
};

void IdleLooks(benchmark::State& state)
{
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::atomic<long> sleeperTid{0};
        std::thread sleeper(bench_sleeper::EmptySleeper, std::cref(stop), std::ref(sleeperTid));
        // The writer has backed off to its longest sleep by then.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long writer = PrivateWriter();
        const long sleeperTask = sleeperTid.load();
        if (writer == 0) {
            stop.store(true);
            sleeper.join();
            state.SkipWithError("no writer thread: the capture did not start");
            break;
        }
        WriterWindows writerUse;
        std::vector<double> sleeperPerS, sleeperPerWake, ratio;
        for (int i = 0; i < Windows; ++i) {
            const ThreadUse writerBefore = UseOf(writer);
            const ThreadUse sleeperBefore = UseOf(sleeperTask);
            const auto start = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(Window);
            const ThreadUse writerAfter = UseOf(writer);
            const ThreadUse sleeperAfter = UseOf(sleeperTask);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const double writerNs = static_cast<double>(writerAfter.RunNs - writerBefore.RunNs);
            const double writerRuns = static_cast<double>(writerAfter.Runs - writerBefore.Runs);
            const double sleeperNs = static_cast<double>(sleeperAfter.RunNs - sleeperBefore.RunNs);
            const double sleeperRuns = static_cast<double>(sleeperAfter.Runs - sleeperBefore.Runs);
            if (writerRuns == 0 || sleeperRuns == 0) {
                continue;
            }
            writerUse.Add(writerBefore, writerAfter, seconds);
            sleeperPerS.push_back(sleeperNs / seconds / 1e3);
            sleeperPerWake.push_back(sleeperNs / sleeperRuns / 1e3);
            ratio.push_back((writerNs / writerRuns) / (sleeperNs / sleeperRuns));
        }
        stop.store(true);
        sleeper.join();
        if (ratio.empty()) {
            state.SkipWithError("neither thread ran in any window");
            break;
        }
        writerUse.Count(state);
        state.counters["sleeper_us_per_s"] = Median(sleeperPerS);
        state.counters["sleeper_us_per_wake"] = Median(sleeperPerWake);
        state.counters["writer_over_sleeper_per_wake"] = Median(ratio);
    }
}
BENCHMARK(IdleLooks)->Iterations(1)->Unit(benchmark::kMillisecond);

// Marks `perSecond` markers a second, those of each millisecond together, until `stop`.
void SteadyEngine(const std::atomic<bool>& stop, int64_t perSecond)
{
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    int64_t owed = 0;  // thousandths of a marker
    while (!stop.load()) {
        for (owed += perSecond; owed >= 1000; owed -= 1000) {
            LogDiagnosticEvent(1);
        }
        next.tv_nsec += 1000000;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
}

void SteadyLooks(benchmark::State& state)
{
    constexpr int SteadyWindows = 5;
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        ULONG lostBefore = 0;
        QueryMarkerSession(lostBefore);
        std::thread engine(SteadyEngine, std::cref(stop), state.range(0));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long writer = PrivateWriter();
        WriterWindows writerUse;
        for (int i = 0; writer != 0 && i < SteadyWindows; ++i) {
            const ThreadUse before = UseOf(writer);
            const auto start = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(Window);
            const ThreadUse after = UseOf(writer);
            writerUse.Add(before, after, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        stop.store(true);
        engine.join();
        ULONG lostAfter = 0;
        QueryMarkerSession(lostAfter);
        if (writerUse.PerS.empty()) {
            state.SkipWithError("no writer thread: the capture did not start");
            break;
        }
        writerUse.Count(state);
        state.counters["lost"] = static_cast<double>(lostAfter - lostBefore);
    }
}
BENCHMARK(SteadyLooks)->ArgName("markers_per_s")->Arg(1000)->Arg(4000)->Arg(24000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

void ksv_bench::RunInHostFolders(const ksv_support::HostFolders&)
{
    // The kernel session fed by the test build's injected source, which
    // injects nothing here, so that the process is as quiet as the host.
    setenv("KESTOV_KERNEL_SOURCE", "injected", 0);
    StartEngineDiagnostics();
    benchmark::RunSpecifiedBenchmarks();
    StopEngineDiagnostics();
    DiagnoseEngineAndReport();
}
