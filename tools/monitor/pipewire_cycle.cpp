/*
 * Turns one call of the node's process callback into a CycleInput of start time, frame clock,
 * quantum, transport state and xrun callback count, and hands it to MarkCycle.
 */
#include "pipewire_cycle.h"

#include <spa/node/io.h>

namespace monitor {

void PipeWireCycle(ProcessState& state, const spa_io_position* position)
{
    if (!state.Thread.Ready.load(std::memory_order_acquire)) {
        ProcessThreadStarts(state, "PipeWire Process");
    }
    CycleInput cycle;
    cycle.StartNs = MonotonicNs();
    if (position != nullptr) {
        // A rate of 1/48000 gives 48000; another numerator gives 0, which leaves the sample rate
        // as it was.
        const uint32_t rate = position->clock.rate.num == 1 ? position->clock.rate.denom : 0;
        if (rate != 0) {
            state.Watch.SetSampleRate(rate);
        }
        cycle.FrameTime = static_cast<uint32_t>(position->clock.position);
        cycle.Frames = static_cast<uint32_t>(position->clock.duration);
        cycle.Rolling = position->state == SPA_IO_POSITION_STATE_RUNNING;
    }
    cycle.XrunCallbacks = state.XrunCallbacks.load(std::memory_order_relaxed);
    MarkCycle(state, cycle);
}

}  // namespace monitor
