// Markers lost by a burst that comes after a quiet stretch. Nothing wakes
// the private session's writer thread when markers come (that would cost
// the marking thread a system call), and a writer that found nothing to do
// sleeps longer between its looks, so the first buffers of a burst wait
// for its next look with only the free ones to fill.
//
// Each round: the capture stays quiet for a gap, then eight threads mark
// every 2 us each (4 million markers a second) for 20 ms. Rounds alternate
// between a gap of 150 ms (the writer has backed off as far as it goes)
// and one of 1 ms after the previous burst (the writer still looks often:
// the baseline of the same run). The first round of the capture comes
// before the session has shown any burst and is reported apart.
//
// Counters: markers made and lost per round, by kind of round, from the
// session's own lost count (ControlTraceW query); and what the sessions'
// writer threads cost while the capture is quiet, before the first burst
// and after the last (their run time from schedstat over 2 s), since how
// often the private one looks then is what the bursts are traded against.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/tick_clock.h"
#include "bench/marker_session.h"
#include "include/kestov.h"
#include "platform/platform.h"
#include "support/host_folders.h"

namespace {

using bench_clock::Calibrate;
using bench_clock::NsPerTick;
using bench_clock::Ticks;

constexpr int Threads = 8;
constexpr double PaceNs = 2000.0;
constexpr auto BurstLength = std::chrono::milliseconds(20);
constexpr auto QuietGap = std::chrono::milliseconds(150);
constexpr auto BusyGap = std::chrono::milliseconds(1);
constexpr int RoundPairs = 10;
constexpr auto IdleSpell = std::chrono::seconds(2);

// Run time in ns of the sessions' writer threads, from schedstat: all of
// them, and the private session's, the one started last (the capture starts
// the kernel session first), so the one with the highest thread id.
struct WriterTimes {
    uint64_t All = 0;
    uint64_t Private = 0;
};

WriterTimes WritersRunNs()
{
    WriterTimes times;
    long newest = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::ifstream schedstat(task.path() / "schedstat");
        uint64_t runNs = 0;
        if (comm >> name && name == "kestov-writer" && schedstat >> runNs) {
            times.All += runNs;
            const long tid = std::atol(task.path().filename().c_str());
            if (tid > newest) {
                newest = tid;
                times.Private = runNs;
            }
        }
    }
    return times;
}

// The writers' CPU in ms a second over a quiet spell.
struct QuietCost {
    double All = 0;
    double Private = 0;
};

QuietCost QuietWritersMsPerSecond()
{
    const WriterTimes before = WritersRunNs();
    std::this_thread::sleep_for(IdleSpell);
    const WriterTimes after = WritersRunNs();
    const double seconds = std::chrono::duration<double>(IdleSpell).count();
    return {static_cast<double>(after.All - before.All) / 1e6 / seconds,
            static_cast<double>(after.Private - before.Private) / 1e6 / seconds};
}
QuietCost QuietBefore;
QuietCost QuietAfter;

ULONG SessionLost()
{
    ULONG lost = 0;
    QueryMarkerSession(lost);
    return lost;
}

// One burst: every thread marks, paced, until the common end.
uint64_t Burst()
{
    std::atomic<bool> go{false};
    std::atomic<uint64_t> made{0};
    std::vector<std::thread> threads;
    const uint64_t pace = static_cast<uint64_t>(PaceNs / NsPerTick);
    const uint64_t length = static_cast<uint64_t>(std::chrono::duration<double, std::nano>(BurstLength).count() / NsPerTick);
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&] {
            while (!go.load(std::memory_order_acquire)) {
            }
            const uint64_t start = Ticks();
            uint64_t calls = 0;
            for (uint64_t now = start; now - start < length; now = Ticks()) {
                LogDiagnosticEvent(2);
                ++calls;
                const uint64_t after = Ticks();
                while (Ticks() - after < pace) {
                }
            }
            made.fetch_add(calls, std::memory_order_relaxed);
        });
    }
    go.store(true, std::memory_order_release);
    for (auto& thread : threads) {
        thread.join();
    }
    return made.load();
}

struct Tally {
    uint64_t Made = 0;
    uint64_t Lost = 0;
    int Rounds = 0;
    std::vector<uint64_t> LostEach;
};
Tally First, AfterQuiet, AfterBusy;

void Round(std::chrono::milliseconds gap, Tally& tally)
{
    std::this_thread::sleep_for(gap);
    const ULONG before = SessionLost();
    const uint64_t made = Burst();
    // The writer's look after the burst counts nothing: losses are counted
    // by the markers themselves, as they happen.
    const ULONG lost = SessionLost() - before;
    tally.Made += made;
    tally.Lost += lost;
    tally.LostEach.push_back(lost);
    ++tally.Rounds;
}

void MarkerBurst(benchmark::State& state)
{
    for (auto _ : state) {
        QuietBefore = QuietWritersMsPerSecond();
        Round(QuietGap, First);
        for (int pair = 0; pair < RoundPairs; ++pair) {
            Round(QuietGap, AfterQuiet);
            Round(BusyGap, AfterBusy);
        }
        QuietAfter = QuietWritersMsPerSecond();
    }
    state.counters["quiet_writers_ms_per_s_before"] = QuietBefore.All;
    state.counters["quiet_writers_ms_per_s_after"] = QuietAfter.All;
    state.counters["quiet_private_writer_ms_per_s_before"] = QuietBefore.Private;
    state.counters["quiet_private_writer_ms_per_s_after"] = QuietAfter.Private;
    auto per = [](const Tally& t, uint64_t Tally::*field) {
        return t.Rounds > 0 ? static_cast<double>(t.*field) / t.Rounds : 0.0;
    };
    state.counters["first_made"] = per(First, &Tally::Made);
    state.counters["first_lost"] = per(First, &Tally::Lost);
    state.counters["quiet_made"] = per(AfterQuiet, &Tally::Made);
    state.counters["quiet_lost"] = per(AfterQuiet, &Tally::Lost);
    state.counters["busy_made"] = per(AfterBusy, &Tally::Made);
    state.counters["busy_lost"] = per(AfterBusy, &Tally::Lost);
}
BENCHMARK(MarkerBurst)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void Print(const char* name, const Tally& t)
{
    std::vector<uint64_t> sorted = t.LostEach;
    std::sort(sorted.begin(), sorted.end());
    const double made = t.Rounds > 0 ? static_cast<double>(t.Made) / t.Rounds : 0;
    const double lost = t.Rounds > 0 ? static_cast<double>(t.Lost) / t.Rounds : 0;
    std::printf("%-22s rounds %2d  made %8.0f  lost %8.0f (%5.2f %%)  lost per round, fewest to most:", name, t.Rounds,
                made, lost, made > 0 ? 100.0 * lost / made : 0.0);
    for (uint64_t each : sorted) {
        std::printf(" %llu", static_cast<unsigned long long>(each));
    }
    std::printf("\n");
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
    // The kernel session fed by the test build's injected source, which
    // injects nothing here: the writers' quiet figure is then the private
    // session's. KESTOV_KERNEL_SOURCE=kernel runs it under the machine's events.
    setenv("KESTOV_KERNEL_SOURCE", "injected", 0);
    StartEngineDiagnostics();
    LogDiagnosticEvent(1);
    benchmark::RunSpecifiedBenchmarks();
    StopEngineDiagnostics();
    DiagnoseEngineAndReport();
    std::printf("\nbursts of %d threads x one marker every %.0f us, %lld ms long\n", Threads, PaceNs / 1000,
                static_cast<long long>(BurstLength.count()));
    Print("first, after 150 ms", First);
    Print("after 150 ms quiet", AfterQuiet);
    Print("after 1 ms (baseline)", AfterBusy);
    std::printf("writer threads while quiet, ms a second: both %.2f before the first burst, %.2f after the last;"
                " the private session's %.2f and %.2f\n",
                QuietBefore.All, QuietAfter.All, QuietBefore.Private, QuietAfter.Private);
    benchmark::Shutdown();
    return 0;
}
