// The monitor's read of PipeWire's profiler: one message per cycle, read
// into a cycle and run through the dropout finder, as the monitor's loop
// thread does it. A graph of one follower is the baseline; a desktop's
// graph of 20 nodes is the case. "cpu_percent" is the percentage of one
// processor that the read takes at 256 frames and 48 kHz (187.5 cycles a
// second).
#include <benchmark/benchmark.h>
#include <spa/param/profiler.h>
#include <spa/pod/builder.h>

#include <string>
#include <vector>

#include "graph_dropouts.h"
#include "pipewire_profiler.h"

namespace {

constexpr double CyclesPerSecond = 48000.0 / 256;
constexpr int64_t Period = 5333333;

spa_fraction Latency{256, 48000};
spa_fraction Rate{1, 48000};

void AddBlock(spa_pod_builder* b, uint32_t key, int32_t id, const char* name, int64_t signal)
{
    spa_pod_builder_prop(b, key, 0);
    spa_pod_builder_add_struct(b, SPA_POD_Int(id), SPA_POD_String(name), SPA_POD_Long(signal - Period),
                               SPA_POD_Long(signal), SPA_POD_Long(signal + 40000), SPA_POD_Long(signal + 90000),
                               SPA_POD_Int(3), SPA_POD_Fraction(&Latency));
}

// A message of one driver's cycle `n` with `followers` on time.
std::vector<uint8_t> Message(int64_t n, int followers)
{
    std::vector<uint8_t> buffer(1024 + 512 * static_cast<size_t>(followers));
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer.data(), static_cast<uint32_t>(buffer.size()));
    const int64_t start = 1000000000000 + n * Period;
    spa_pod_frame outer;
    spa_pod_frame object;
    spa_pod_builder_push_struct(&b, &outer);
    spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Profiler, 0);
    spa_pod_builder_prop(&b, SPA_PROFILER_info, 0);
    spa_pod_builder_add_struct(&b, SPA_POD_Long(n), SPA_POD_Float(0.1f), SPA_POD_Float(0.1f), SPA_POD_Float(0.1f),
                               SPA_POD_Int(0));
    spa_pod_builder_prop(&b, SPA_PROFILER_clock, 0);
    spa_pod_builder_add_struct(&b, SPA_POD_Int(0), SPA_POD_Int(30), SPA_POD_String("clock"), SPA_POD_Long(start),
                               SPA_POD_Fraction(&Rate), SPA_POD_Long(n * 256), SPA_POD_Long(256), SPA_POD_Long(0),
                               SPA_POD_Double(1.0), SPA_POD_Long(start + Period));
    AddBlock(&b, SPA_PROFILER_driverBlock, 30, "alsa_output.pci-0000_00_1f.3.analog-stereo", start);
    for (int i = 0; i < followers; ++i) {
        const std::string name = "follower-node-" + std::to_string(i);
        AddBlock(&b, SPA_PROFILER_followerBlock, 40 + i, name.c_str(), start + 1000 + i * 100);
    }
    spa_pod_builder_pop(&b, &object);
    spa_pod_builder_pop(&b, &outer);
    buffer.resize(SPA_POD_SIZE(reinterpret_cast<spa_pod*>(buffer.data())));
    return buffer;
}

void BM_ProfilerRead(benchmark::State& state)
{
    const int followers = static_cast<int>(state.range(0));
    // Messages of successive cycles, so that the finder sees time move on.
    std::vector<std::vector<uint8_t>> messages;
    for (int64_t n = 0; n < 64; ++n) {
        messages.push_back(Message(n + 1, followers));
    }
    monitor::GraphDropoutFinder finder;
    std::vector<monitor::ProfilerCycle> cycles;
    std::vector<monitor::GraphDropout> done;
    size_t next = 0;
    cycles.clear();
    if (monitor::ReadProfile(reinterpret_cast<const spa_pod*>(messages[0].data()), cycles) != 1 ||
        cycles[0].Followers.size() != static_cast<size_t>(followers)) {
        state.SkipWithError("the message is not read whole");
        return;
    }
    for (auto _ : state) {
        cycles.clear();
        monitor::ReadProfile(reinterpret_cast<const spa_pod*>(messages[next].data()), cycles);
        for (const monitor::ProfilerCycle& cycle : cycles) {
            finder.OnCycle(cycle, done);
        }
        done.clear();
        next = (next + 1) % messages.size();
    }
    state.counters["cpu_percent"] = benchmark::Counter(static_cast<double>(state.iterations()) / CyclesPerSecond / 100,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProfilerRead)->Arg(1)->Arg(20)->Arg(60);

}  // namespace

BENCHMARK_MAIN();
