// The demo's engine: an engine thread that marks each buffer edge on a real
// buffer period, starts and stops the deck and marks missed deadlines as
// engine errors, and a video thread that marks a 60 Hz sync.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "tools/demo_library.h"
#include "tools/demo_options.h"

using DemoClock = std::chrono::steady_clock;

// What the engine thread counts, read by the control thread as it runs.
struct EngineCounts {
    std::atomic<long> Buffers{0};
    std::atomic<long> Missed{0};
    // When the first deadline was missed, in ticks of DemoClock since the
    // start; -1 before.
    std::atomic<long long> FirstMiss{-1};
    std::atomic<int> RealTime{-1};  // 1 when the engine thread got real-time priority
    std::atomic<long long> MarkerNs{0};
};

class DemoEngine {
public:
    // The run lasts from `begin` to `end`; the deck stops half a second
    // before it.
    DemoEngine(const KestovCalls& kestov, const DemoOptions& options, DemoClock::time_point begin,
               DemoClock::time_point end);
    ~DemoEngine() { Stop(); }
    DemoEngine(const DemoEngine&) = delete;
    DemoEngine& operator=(const DemoEngine&) = delete;

    void Start();
    void Stop();
    const EngineCounts& Counts() const { return Figures; }

private:
    void Engine();
    void Video();

    const KestovCalls& Kestov;
    const bool RealTime;
    const std::chrono::nanoseconds Period;
    const DemoClock::time_point Begin;
    const DemoClock::time_point End;
    std::atomic<bool> Running{false};
    EngineCounts Figures;
    std::thread EngineThread;
    std::thread VideoThread;
};
