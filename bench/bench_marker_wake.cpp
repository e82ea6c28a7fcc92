// The marker as an engine thread makes it: the thread sleeps until its next
// buffer is due, wakes and marks once. Between two calls everything the
// call touches may have gone cold: its data, its code, the call between the
// host and the library and the one between the library and the facility.
//
// The library is loaded by path from beside this program and its functions
// taken with dlsym, as a host does. A thread at a real-time priority
// (SCHED_FIFO 80, when the process may set it: counter realtime = 1) sleeps
// a period (1, 5 and 20 ms), then times one call with the time stamp
// counter. The calls rotate, one a wake, between:
//
//   marker   LogDiagnosticEvent(1) while capturing; right after it the same
//            call again, timed too ("again": the call with warm caches)
//   clock    clock_gettime(CLOCK_MONOTONIC), the baseline
//   empty    an empty function called through a pointer
//
// Counters per kind, in ns: median, p90, p99; and marker / clock at the
// median and at p99 (targets: at most 1.5 and 2). main() prints them as a
// table at the end.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/tick_clock.h"
#include "support/host_folders.h"

namespace {

using bench_clock::Calibrate;
using bench_clock::EmptyPairTicks;
using bench_clock::NsPerTick;
using bench_clock::Ticks;

struct Library {
    void* Handle = nullptr;
    void (*Start)() = nullptr;
    void (*Stop)() = nullptr;
    void (*Diagnose)() = nullptr;
    void (*Log)(int) = nullptr;
};
Library Kestov;

bool Load()
{
    const std::string path = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "libkestov.so").string();
    Kestov.Handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (Kestov.Handle == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return false;
    }
    Kestov.Start = reinterpret_cast<void (*)()>(dlsym(Kestov.Handle, "StartEngineDiagnostics"));
    Kestov.Stop = reinterpret_cast<void (*)()>(dlsym(Kestov.Handle, "StopEngineDiagnostics"));
    Kestov.Diagnose = reinterpret_cast<void (*)()>(dlsym(Kestov.Handle, "DiagnoseEngineAndReport"));
    Kestov.Log = reinterpret_cast<void (*)(int)>(dlsym(Kestov.Handle, "LogDiagnosticEvent"));
    return Kestov.Start != nullptr && Kestov.Stop != nullptr && Kestov.Diagnose != nullptr && Kestov.Log != nullptr;
}

__attribute__((noinline)) void Empty(int code)
{
    benchmark::DoNotOptimize(code);
}
void (*volatile EmptyCall)(int) = &Empty;

enum Kind { Marker, Clock, EmptyKind, Again, Kinds };
const char* const KindNames[Kinds] = {"marker", "clock", "empty", "again"};

constexpr int SamplesPerKind = 400;

struct Spread {
    double Median;
    double P90;
    double P99;
};

Spread Summarise(std::vector<double>& ns)
{
    std::sort(ns.begin(), ns.end());
    auto at = [&](double q) { return ns[static_cast<size_t>(static_cast<double>(ns.size() - 1) * q)]; };
    return {at(0.5), at(0.9), at(0.99)};
}

inline double Elapsed(uint64_t t0, uint64_t t1)
{
    const double ns = (static_cast<double>(t1 - t0) - EmptyPairTicks) * NsPerTick;
    return ns < 0 ? 0 : ns;
}

struct Row {
    int PeriodMs;
    Spread Of[Kinds];
};
std::vector<Row> Rows;

void Wake(benchmark::State& state)
{
    const int periodMs = static_cast<int>(state.range(0));
    int policy = 0;
    sched_param previous{};
    pthread_getschedparam(pthread_self(), &policy, &previous);
    sched_param realtime{};
    realtime.sched_priority = 80;
    const bool isRealtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime) == 0;

    std::vector<double> ns[Kinds];
    for (auto& samples : ns) {
        samples.reserve(SamplesPerKind);
    }
    const timespec period{0, periodMs * 1000000L};
    for (auto _ : state) {
        for (int round = 0; round < SamplesPerKind * 3; ++round) {
            clock_nanosleep(CLOCK_MONOTONIC, 0, &period, nullptr);
            switch (round % 3) {
            case 0: {
                const uint64_t t0 = Ticks();
                Kestov.Log(1);
                const uint64_t t1 = Ticks();
                Kestov.Log(1);
                const uint64_t t2 = Ticks();
                ns[Marker].push_back(Elapsed(t0, t1));
                ns[Again].push_back(Elapsed(t1, t2));
                break;
            }
            case 1: {
                timespec now;
                const uint64_t t0 = Ticks();
                clock_gettime(CLOCK_MONOTONIC, &now);
                const uint64_t t1 = Ticks();
                benchmark::DoNotOptimize(now);
                ns[Clock].push_back(Elapsed(t0, t1));
                break;
            }
            default: {
                const uint64_t t0 = Ticks();
                EmptyCall(1);
                const uint64_t t1 = Ticks();
                ns[EmptyKind].push_back(Elapsed(t0, t1));
                break;
            }
            }
        }
    }
    pthread_setschedparam(pthread_self(), policy, &previous);

    Row row{periodMs, {}};
    for (int kind = 0; kind < Kinds; ++kind) {
        row.Of[kind] = Summarise(ns[kind]);
        const std::string name = KindNames[kind];
        state.counters[name + "_median_ns"] = row.Of[kind].Median;
        state.counters[name + "_p90_ns"] = row.Of[kind].P90;
        state.counters[name + "_p99_ns"] = row.Of[kind].P99;
    }
    const Spread& clock = row.Of[Clock];
    state.counters["median_ratio"] = clock.Median > 0 ? row.Of[Marker].Median / clock.Median : 0;
    state.counters["p99_ratio"] = clock.P99 > 0 ? row.Of[Marker].P99 / clock.P99 : 0;
    state.counters["realtime"] = isRealtime ? 1 : 0;
    Rows.push_back(row);
}
BENCHMARK(Wake)->Arg(1)->Arg(5)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const ksv_support::HostFolders folders;
    if (!folders.Ready() || !Load()) {
        return 1;
    }
    Calibrate();
    Kestov.Start();
    Kestov.Log(1);  // the first call on a thread learns its id
    benchmark::RunSpecifiedBenchmarks();
    Kestov.Stop();
    Kestov.Diagnose();

    std::printf("\n%-6s %-7s %9s %9s %9s\n", "sleep", "call", "median", "p90", "p99");
    for (const Row& row : Rows) {
        for (int kind = 0; kind < Kinds; ++kind) {
            std::printf("%3d ms %-7s %6.0f ns %6.0f ns %6.0f ns\n", row.PeriodMs, KindNames[kind], row.Of[kind].Median,
                        row.Of[kind].P90, row.Of[kind].P99);
        }
        const Spread& marker = row.Of[Marker];
        const Spread& clock = row.Of[Clock];
        std::printf("%3d ms marker / clock: median %.2f (target <= 1.5), p99 %.2f (target <= 2)\n", row.PeriodMs,
                    clock.Median > 0 ? marker.Median / clock.Median : 0, clock.P99 > 0 ? marker.P99 / clock.P99 : 0);
    }
    benchmark::Shutdown();
    return 0;
}
