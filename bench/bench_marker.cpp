// The host's marker call, LogDiagnosticEvent, as the engine thread makes it
// while a capture runs, beside baselines measured in the same run:
//
//   ClockRead        one read of the facility's clock (QueryPerformanceCounter)
//   Marker           LogDiagnosticEvent while capturing, 1 and 8 threads
//   MarkerIdle       LogDiagnosticEvent with no capture: a load and a compare
//   TraceMarker      write() of the same 56 bytes to the kernel's trace_marker
//                    (skipped where tracefs is not writable)
//
// Every call is timed by itself with the time stamp counter, the cost of an
// empty timing pair taken off, and the calls are paced a few microseconds
// apart as an engine's are, so that the writer thread keeps up and what is
// measured is the path of an event that finds room. Counters: median_ns,
// p9999_ns, tail = p99.99 / median, over_1us_ppm = calls above 1 us per
// million, mean_ns = mean of the calls under 1 us (finer than the median
// where the counter moves in steps as coarse as the call); main() prints
// the ratios at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <numeric>
#include <mutex>
#include <string>
#include <vector>

#include "bench/tick_clock.h"
#include "bench/marker_session.h"
#include "support/host_folders.h"
#include "include/kestov.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

using bench_clock::Calibrate;
using bench_clock::EmptyPairTicks;
using bench_clock::NsPerTick;
using bench_clock::Ticks;

// Results by benchmark name, for the ratios printed at the end.
std::mutex ResultsMutex;
std::map<std::string, double> Medians;
std::map<std::string, double> Tails;
std::map<std::string, double> Means;

struct Percentiles {
    double Median;
    double P9999;
    double MeanUnder1us;
};

Percentiles Summarise(std::vector<double>& ns)
{
    std::sort(ns.begin(), ns.end());
    const size_t tail = std::min(ns.size() - 1, static_cast<size_t>(static_cast<double>(ns.size()) * 0.9999));
    const auto fast = std::upper_bound(ns.begin(), ns.end(), 1000.0);
    const double count = static_cast<double>(fast - ns.begin());
    const double sum = std::accumulate(ns.begin(), fast, 0.0);
    return {ns[ns.size() / 2], ns[tail], count > 0 ? sum / count : 0.0};
}

constexpr int CallsPerThread = 400000;
constexpr double PaceNs = 2000.0;  // between two calls of one thread

template <typename Call>
void TimeEachCall(benchmark::State& state, const char* name, Call call)
{
    std::vector<double> ns;
    ns.reserve(CallsPerThread);
    const uint64_t pace = static_cast<uint64_t>(PaceNs / NsPerTick);
    for (auto _ : state) {
        const uint64_t t0 = Ticks();
        call();
        const uint64_t t1 = Ticks();
        const double elapsed = (static_cast<double>(t1 - t0) - EmptyPairTicks) * NsPerTick;
        ns.push_back(elapsed < 0 ? 0 : elapsed);
        state.SetIterationTime(elapsed < 0 ? 0 : elapsed / 1e9);
        while (Ticks() - t1 < pace) {
        }
    }
    const Percentiles p = Summarise(ns);
    const auto slow = static_cast<double>(ns.end() - std::upper_bound(ns.begin(), ns.end(), 1000.0));
    using benchmark::Counter;
    state.counters["over_1us_ppm"] = Counter(1e6 * slow / static_cast<double>(ns.size()), Counter::kAvgThreads);
    state.counters["median_ns"] = Counter(p.Median, Counter::kAvgThreads);
    state.counters["p9999_ns"] = Counter(p.P9999, Counter::kAvgThreads);
    state.counters["tail"] = Counter(p.P9999 / (p.Median > 0 ? p.Median : 1), Counter::kAvgThreads);
    state.counters["mean_ns"] = Counter(p.MeanUnder1us, Counter::kAvgThreads);
    std::lock_guard<std::mutex> lock(ResultsMutex);
    const std::string key = std::string(name) + "/" + std::to_string(state.threads());
    // Threads of one run: keep the mean of their medians and the worst tail.
    Medians[key] += p.Median / state.threads();
    Means[key] += p.MeanUnder1us / state.threads();
    Tails[key] = std::max(Tails[key], p.P9999);
}

void ClockRead(benchmark::State& state)
{
    LARGE_INTEGER value;
    TimeEachCall(state, "ClockRead", [&] {
        QueryPerformanceCounter(&value);
        benchmark::DoNotOptimize(value);
    });
}
BENCHMARK(ClockRead)->Threads(1)->Iterations(CallsPerThread)->UseManualTime();

void Marker(benchmark::State& state)
{
    int code = 0;
    TimeEachCall(state, "Marker", [&] { LogDiagnosticEvent(++code % 300 == 0 ? 1 : 2); });
}
BENCHMARK(Marker)->Threads(1)->Threads(8)->Iterations(CallsPerThread)->UseManualTime();

// The same record as the marker writes, through the kernel's own marker file.
int TraceMarkerFd = -1;
unsigned char MarkerBytes[56];

void TraceMarker(benchmark::State& state)
{
    if (TraceMarkerFd < 0) {
        state.SkipWithError("trace_marker is not writable here");
        return;
    }
    TimeEachCall(state, "TraceMarker", [&] {
        benchmark::DoNotOptimize(write(TraceMarkerFd, MarkerBytes, sizeof MarkerBytes));
    });
}
BENCHMARK(TraceMarker)->Threads(1)->Iterations(CallsPerThread / 4)->UseManualTime();

int OpenTraceMarker()
{
    const char* const candidates[] = {"/sys/kernel/tracing/trace_marker", "/sys/kernel/debug/tracing/trace_marker"};
    for (const char* path : candidates) {
        const int fd = open(path, O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            return fd;
        }
    }
    if (mount("tracefs", "/sys/kernel/tracing", "tracefs", 0, nullptr) == 0) {
        return open(candidates[0], O_WRONLY | O_CLOEXEC);
    }
    return -1;
}

// Not capturing: many calls in a row, the mean per call.
double IdleMarkerNs()
{
    constexpr int Calls = 1 << 24;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < Calls; ++i) {
        LogDiagnosticEvent(2);
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / Calls;
}

double Find(const std::map<std::string, double>& table, const std::string& key)
{
    const auto found = table.find(key);
    return found == table.end() ? 0.0 : found->second;
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const ksv_support::HostFolders folders;
    if (!folders.Ready()) {
        return 1;
    }
    Calibrate();
    TraceMarkerFd = OpenTraceMarker();
    std::memset(MarkerBytes, 'k', sizeof MarkerBytes);

    const double idleNs = IdleMarkerNs();
    StartEngineDiagnostics();
    LogDiagnosticEvent(1);  // the first call on a thread learns its id
    benchmark::RunSpecifiedBenchmarks();
    ULONG lost = 0;
    const ULONG queried = QueryMarkerSession(lost);
    StopEngineDiagnostics();
    DiagnoseEngineAndReport();

    const double clock = Find(Medians, "ClockRead/1");
    const double one = Find(Medians, "Marker/1");
    const double eight = Find(Medians, "Marker/8");
    const double kernel = Find(Medians, "TraceMarker/1");
    std::printf("\nclock read median          %8.1f ns\n", clock);
    std::printf("marker, 1 thread: median   %8.1f ns  = %.2f x clock read (target <= 1.5)\n", one, one / clock);
    const double clockMean = Find(Means, "ClockRead/1");
    const double oneMean = Find(Means, "Marker/1");
    std::printf("means under 1 us: clock    %8.1f ns, marker %.1f ns = %.2f x clock read\n", clockMean, oneMean,
                oneMean / clockMean);
    std::printf("marker, 1 thread: p99.99   %8.1f ns  = %.2f x median (target <= 10)\n", Find(Tails, "Marker/1"),
                Find(Tails, "Marker/1") / one);
    std::printf("marker, 8 threads: median  %8.1f ns  = %.2f x 1 thread (target <= 3)\n", eight, eight / one);
    std::printf("marker, 8 threads: p99.99  %8.1f ns\n", Find(Tails, "Marker/8"));
    std::printf("marker, not capturing      %8.2f ns  (target <= 2)\n", idleNs);
    if (kernel > 0) {
        std::printf("trace_marker write median  %8.1f ns  = %.1f x marker (target >= 6)\n", kernel, kernel / one);
    } else {
        std::printf("trace_marker write         skipped: tracefs not writable here\n");
    }
    if (queried == ERROR_SUCCESS) {
        std::printf("markers lost               %8lu\n", static_cast<unsigned long>(lost));
    }
    if (TraceMarkerFd >= 0) {
        close(TraceMarkerFd);
    }
    benchmark::Shutdown();
    return 0;
}
