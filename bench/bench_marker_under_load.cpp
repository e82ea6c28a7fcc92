// The worst case of LogDiagnosticEvent on the engine's thread, with a capture
// running, first alone (the baseline) and then under load in the same run:
// seven more threads marking at full speed, threads naming themselves, and a
// control thread looping Start, Stop and Diagnose. Each call is timed by
// itself with the steady clock. Counters, in nanoseconds per call: worst,
// p99.99 and median for each phase (under load: the highest of the rounds
// timed while the control thread ran at least 20 captures), and worst_ratio = loaded worst / baseline
// worst. A call that blocked (a lock, a wait for a buffer) shows as a worst
// case of milliseconds; one that only competes for caches stays within a few
// microseconds.
//
// The timed thread runs as an audio engine's would, at a real-time priority
// (SCHED_FIFO, when the process may set it: counter realtime = 1), so that
// the load's threads cannot preempt it and its worst case is the call's
// own; it pauses half a millisecond every thousand calls, as an engine
// waits for its next buffer, which also leaves its processor to the
// system's per-processor work.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/host_folders.h"
#include "include/kestov.h"

namespace fs = std::filesystem;

namespace {

constexpr int Calls = 400000;

struct Figures {
    double Worst;
    double P9999;
    double Median;
};

// Times `Calls` markers one by one, restarting the capture now and then on
// this thread when there is no control thread doing it.
Figures TimeMarkers()
{
    std::vector<double> times(Calls);
    for (int i = 0; i < Calls; ++i) {
        if (i % 1000 == 999) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        const auto start = std::chrono::steady_clock::now();
        LogDiagnosticEvent(1);
        const auto end = std::chrono::steady_clock::now();
        times[static_cast<size_t>(i)] = std::chrono::duration<double, std::nano>(end - start).count();
    }
    std::sort(times.begin(), times.end());
    return {times.back(), times[static_cast<size_t>(Calls * 0.9999)], times[Calls / 2]};
}

void BM_MarkerWorstCaseUnderLoad(benchmark::State& state)
{
    const ksv_support::HostFolders folders;
    if (!folders.Ready()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const fs::path& reports = folders.Reports;

    int policy = 0;
    sched_param previous{};
    pthread_getschedparam(pthread_self(), &policy, &previous);
    sched_param realtime{};
    realtime.sched_priority = 80;
    const bool isRealtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime) == 0;

    Figures baseline{};
    Figures loaded{};
    std::atomic<long> cycles{0};
    for (auto _ : state) {
        StartEngineDiagnostics();
        baseline = TimeMarkers();
        DiagnoseEngineAndReport();

        std::atomic<bool> finished{false};
        std::vector<std::thread> load;
        for (int t = 0; t < 7; ++t) {
            load.emplace_back([&] {
                while (!finished.load(std::memory_order_relaxed)) {
                    LogDiagnosticEvent(1);
                }
            });
        }
        load.emplace_back([&] {
            for (int i = 0; i < 300 && !finished.load(); ++i) {
                std::thread([i] { SetThreadFriendlyName(("worker " + std::to_string(i)).c_str()); }).join();
            }
        });
        load.emplace_back([&] {
            while (!finished.load()) {
                StartEngineDiagnostics();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                StopEngineDiagnostics();
                DiagnoseEngineAndReport();
                ++cycles;
                for (const fs::directory_entry& report : fs::directory_iterator(reports)) {
                    fs::remove(report.path());
                }
            }
        });
        // Rounds of timed markers until the control thread has been through
        // at least 20 captures: the worst round's figures count.
        loaded = TimeMarkers();
        while (cycles.load() < 20) {
            const Figures round = TimeMarkers();
            loaded.Worst = std::max(loaded.Worst, round.Worst);
            loaded.P9999 = std::max(loaded.P9999, round.P9999);
            loaded.Median = std::max(loaded.Median, round.Median);
        }
        finished.store(true);
        for (std::thread& thread : load) {
            thread.join();
        }
    }
    state.counters["base_worst_ns"] = baseline.Worst;
    state.counters["base_p9999_ns"] = baseline.P9999;
    state.counters["base_median_ns"] = baseline.Median;
    state.counters["load_worst_ns"] = loaded.Worst;
    state.counters["load_p9999_ns"] = loaded.P9999;
    state.counters["load_median_ns"] = loaded.Median;
    state.counters["worst_ratio"] = baseline.Worst > 0 ? loaded.Worst / baseline.Worst : 0;
    state.counters["cycles"] = static_cast<double>(cycles.load());
    state.counters["realtime"] = isRealtime ? 1 : 0;
    pthread_setschedparam(pthread_self(), policy, &previous);
}

BENCHMARK(BM_MarkerWorstCaseUnderLoad)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
