/*
 * Compares each cycle with the one before it and counts a dropout when the start time, the frame
 * time or the xrun count shows one. The process thread alone writes the counters and the ring; a
 * reader takes the dropout count first, then the record. The last cycle's values are replaced only
 * after all comparisons.
 */
#include "cycle_watch.h"

namespace monitor {

namespace {

// A server's xrun callbacks for one stall arrive over the next few cycles,
// on another thread: those that come this soon after a dropout belong to it.
constexpr uint64_t MergePeriods = 8;

}  // namespace

// The index is the sign's bit position, so 1 names FrameJump, 1u << 1.
const char* SignName(int index)
{
    switch (index) {
    case 0:
        return "late cycle";
    case 1:
        return "frame jump";
    default:
        return "xrun callback";
    }
}

CycleMarks CycleWatch::OnCycle(const CycleInput& cycle)
{
    CycleMarks marks;
    const uint32_t rate = SampleRate.load(std::memory_order_relaxed);
    uint32_t signs = 0;
    uint64_t lateNs = 0;
    uint64_t periodNs = 0;
    if (HaveLast && rate > 0) {
        periodNs = static_cast<uint64_t>(LastFrames) * 1000000000ull / rate;
        const uint64_t sinceNs = cycle.StartNs > LastStartNs ? cycle.StartNs - LastStartNs : 0;
        // Whole numbers in thousandths: 256 frames at 48000 Hz last 5333333 ns, so at a factor of
        // 1.5 a start 8000000 ns after the last is late, by 2666667 ns.
        if (sinceNs * 1000 > periodNs * LateMilli.load(std::memory_order_relaxed)) {
            signs |= LateCycle;
            lateNs = sinceNs - periodNs;
        }
    }
    if (HaveLast) {
        // Past the frame time the previous cycle leads to; a step back (a
        // restarted server) is no dropout.
        const int64_t jump = static_cast<int32_t>(cycle.FrameTime - (LastFrameTime + LastFrames));
        // The 32-bit subtraction survives a wrap of the frame time. After a buffer of 256, a jump
        // of 256 passes and 257 is a sign.
        if (jump > static_cast<int64_t>(LastFrames)) {
            signs |= FrameJump;
        }
    }
    const bool xrun = cycle.XrunCallbacks != SeenXrunCallbacks;
    SeenXrunCallbacks = cycle.XrunCallbacks;

    if (signs != 0 || xrun) {
        marks.EngineError = true;
        const uint64_t count = Counters.Dropouts.load(std::memory_order_relaxed);
        // Only a bare callback merges; a late cycle or frame jump inside the window counts anew.
        if (signs == 0 && HaveDropout && cycle.StartNs <= MergeUntilNs) {
            // The server's report of the dropout already counted.
            Counters.Recent[(count - 1) % DropoutRing].Signs.fetch_or(XrunCallback, std::memory_order_relaxed);
        } else {
            DropoutRecord& record = Counters.Recent[count % DropoutRing];
            record.AtNs.store(cycle.StartNs, std::memory_order_relaxed);
            record.LateNs.store(lateNs, std::memory_order_relaxed);
            record.Signs.store(signs | (xrun ? XrunCallback : 0u), std::memory_order_relaxed);
            Counters.Dropouts.store(count + 1, std::memory_order_release);
            HaveDropout = true;
            // Without a known period 10 ms stands in, giving a window of 80 ms.
            const uint64_t window = (periodNs > 0 ? periodNs : 10000000ull) * MergePeriods;
            MergeUntilNs = cycle.StartNs + window;
        }
    }

    if (!HaveTransport || cycle.Rolling != WasRolling) {
        marks.DeckStart = cycle.Rolling;
        marks.DeckStop = HaveTransport && !cycle.Rolling;
        HaveTransport = true;
        WasRolling = cycle.Rolling;
    }

    HaveLast = true;
    LastStartNs = cycle.StartNs;
    LastFrameTime = cycle.FrameTime;
    LastFrames = cycle.Frames;
    Counters.Cycles.store(Counters.Cycles.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return marks;
}

uint32_t CycleWatch::SignsOf(uint64_t dropout) const
{
    const uint64_t count = Counters.Dropouts.load(std::memory_order_acquire);
    // With 70 dropouts counted, 6 to 69 are still in the ring.
    if (dropout >= count || count - dropout > DropoutRing) {
        return 0;
    }
    return Counters.Recent[dropout % DropoutRing].Signs.load(std::memory_order_relaxed);
}

}  // namespace monitor
