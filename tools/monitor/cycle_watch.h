// What the process callback makes of each cycle: a buffer edge always, an
// engine error when the cycle shows a dropout, deck start and stop when the
// transport changes. Pure arithmetic on what the callback read, so that it
// runs on the server's real-time thread: no allocation, lock or system call.
#pragma once

#include <atomic>
#include <cstdint>

namespace monitor {

// The signs of a dropout, as bits of DropoutRecord::Signs.
enum DropoutSign : uint32_t {
    LateCycle = 1u << 0,     // started more than the late factor (1.5) periods after the previous cycle
    FrameJump = 1u << 1,     // frame time moved by more than the buffer past the expected
    XrunCallback = 1u << 2,  // the server called the xrun callback
};
constexpr int SignCount = 3;

// "late cycle", "frame jump", "xrun callback".
const char* SignName(int index);

struct CycleInput {
    uint64_t StartNs = 0;        // monotonic clock at the start of the callback
    uint32_t FrameTime = 0;      // the server's frame time of this cycle
    uint32_t Frames = 0;         // frames of this cycle
    uint32_t XrunCallbacks = 0;  // xrun callbacks the server made so far
    bool Rolling = false;        // the transport rolls
};

struct CycleMarks {
    bool EngineError = false;
    bool DeckStart = false;
    bool DeckStop = false;
};

// One dropout, counted once however many signs it showed.
struct DropoutRecord {
    std::atomic<uint64_t> AtNs{0};      // start of the cycle that showed it
    std::atomic<uint64_t> LateNs{0};    // how much later than one period the cycle started
    std::atomic<uint32_t> Signs{0};
};

// The last dropouts, a ring the control thread reads: a record is complete
// once Dropouts counts it (release), except for signs added later by a
// server's xrun callback that belongs to it.
constexpr uint32_t DropoutRing = 64;

struct CycleCounters {
    std::atomic<uint64_t> Cycles{0};
    std::atomic<uint64_t> Dropouts{0};
    DropoutRecord Recent[DropoutRing];
};

class CycleWatch {
public:
    // The sample rate; the control thread may change it at any time.
    void SetSampleRate(uint32_t rate) { SampleRate.store(rate, std::memory_order_relaxed); }
    // Periods after the previous cycle's start from which a cycle is late
    // (more than 1).
    void SetLateFactor(double periods) { LateMilli.store(static_cast<uint32_t>(periods * 1000 + 0.5)); }
    // Forgets the last cycle, for a new connection to a server: its first
    // cycle follows no other. Only while no process callback runs.
    void Restart()
    {
        HaveLast = false;
        HaveTransport = false;
        HaveDropout = false;
    }

    // Called once per cycle, on the process thread.
    CycleMarks OnCycle(const CycleInput& cycle);

    CycleCounters Counters;

    // The signs one dropout showed, from the ring; 0 when it is no longer there.
    uint32_t SignsOf(uint64_t dropout) const;

private:
    std::atomic<uint32_t> SampleRate{0};
    std::atomic<uint32_t> LateMilli{1500};
    bool HaveLast = false;
    uint64_t LastStartNs = 0;
    uint32_t LastFrameTime = 0;
    uint32_t LastFrames = 0;
    uint32_t SeenXrunCallbacks = 0;
    bool HaveTransport = false;
    bool WasRolling = false;
    bool HaveDropout = false;
    uint64_t MergeUntilNs = 0;
};

}  // namespace monitor
