// TraceEvent of a 56-byte record, on one thread and on eight at once, beside
// one read of the facility's clock (QueryPerformanceCounter) measured in the
// same run. An iteration is a burst of 1024 events, timed by itself; between
// bursts the session is flushed now and then, untimed, so that the bursts
// measure the path of an event that finds room rather than the (cheaper)
// path of a lost one. Counters: event_ns and clock_ns per call, ratio =
// event_ns / clock_ns, lost_pct = events refused for want of a free buffer.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "support/temp_folder.h"
#include "support/trace_session.h"

namespace {

TRACEHANDLE Session = 0;

// {c0ffee00-1234-4abc-8def-0123456789ab}
constexpr GUID BenchEventGuid = {0xc0ffee00, 0x1234, 0x4abc, {0x8d, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab}};

struct Record56 {
    EVENT_TRACE_HEADER Header;
    ULONG Code;
    ULONG Reserved;
};
static_assert(sizeof(Record56) == 56, "the diagnostic record's size");

double ClockReadNs()
{
    constexpr int Reads = 1 << 20;
    LARGE_INTEGER value;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < Reads; ++i) {
        QueryPerformanceCounter(&value);
        benchmark::DoNotOptimize(value);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::nano>(elapsed).count() / Reads;
}

constexpr int Burst = 1024;
constexpr int BurstsBetweenFlushes = 64;  // 64 K events: about 4 of the 1 MB buffers

void TraceEvent56(benchmark::State& state)
{
    Record56 record{};
    record.Header.Size = sizeof record;
    record.Header.Class.Type = 8;
    record.Header.Guid = BenchEventGuid;
    record.Header.Flags = WNODE_FLAG_TRACED_GUID;
    ksv_support::SessionProperties block = ksv_support::SessionProperties::ForControl();
    EVENT_TRACE_PROPERTIES* properties = block.Properties();
    const double clockNs = ClockReadNs();
    uint64_t lost = 0;
    uint64_t calls = 0;
    double timedNs = 0;
    int bursts = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < Burst; ++i) {
            record.Code = static_cast<ULONG>(calls++);
            lost += TraceEvent(Session, &record.Header) != ERROR_SUCCESS;
        }
        const double burstNs =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(burstNs / 1e9);
        timedNs += burstNs;
        if (state.thread_index() == 0 && ++bursts % BurstsBetweenFlushes == 0) {
            ControlTraceW(Session, nullptr, properties, EVENT_TRACE_CONTROL_FLUSH);
        }
    }
    const double eventNs = timedNs / static_cast<double>(calls);
    using benchmark::Counter;
    state.counters["event_ns"] = Counter(eventNs, Counter::kAvgThreads);
    state.counters["clock_ns"] = Counter(clockNs, Counter::kAvgThreads);
    state.counters["ratio"] = Counter(eventNs / clockNs, Counter::kAvgThreads);
    state.counters["lost_pct"] = Counter(100.0 * static_cast<double>(lost) / static_cast<double>(calls),
                                         Counter::kAvgThreads);
}
BENCHMARK(TraceEvent56)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseManualTime();

void ClockRead(benchmark::State& state)
{
    LARGE_INTEGER value;
    for (auto _ : state) {
        QueryPerformanceCounter(&value);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(ClockRead)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const std::string folder = ksv_support::MakeTempFolder("kestov-bench");
    if (folder.empty()) {
        std::perror("mkdtemp");
        return 1;
    }
    // Large buffers in a circular file, so that the writer thread keeps up.
    ksv_support::SessionSettings settings;
    settings.BufferKB = 1024;
    settings.MinimumBuffers = 64;
    settings.MaximumBuffers = 128;
    settings.MaximumFileSizeMB = 256;
    settings.LogFileMode = EVENT_TRACE_FILE_MODE_CIRCULAR;
    ksv_support::SessionProperties block = ksv_support::MakeBlock(folder + "/bench.etl", settings);
    EVENT_TRACE_PROPERTIES* properties = block.Properties();
    const ULONG status = StartTraceW(&Session, u"Kestov Trace Event Bench", properties);
    if (status != ERROR_SUCCESS) {
        std::fprintf(stderr, "StartTraceW failed: %lu\n", static_cast<unsigned long>(status));
        std::filesystem::remove_all(folder);
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    ControlTraceW(Session, nullptr, properties, EVENT_TRACE_CONTROL_STOP);
    std::printf("session: %lu events lost, %lu buffers written\n", static_cast<unsigned long>(properties->EventsLost),
                static_cast<unsigned long>(properties->BuffersWritten));
    benchmark::Shutdown();
    std::filesystem::remove_all(folder);
    return 0;
}
