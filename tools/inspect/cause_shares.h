// The shares of a flagged period's time that each cause takes, measured
// against the usual figures of the periods around it, at the depth of
// evidence the report gives: the engine's processor from the switch lines,
// or the engine's states from the schedule beside the report.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine_timeline.h"
#include "inspection.h"
#include "wait_chain.h"

namespace inspect {

using Series = std::vector<std::pair<uint32_t, double>>;

// What the engine usually does in a period: the usual of its run time, of
// its time off its processor, and of each thread's share of that time
// holding its processor. A thread that fills the processor whenever the
// engine leaves it holds it longer when the engine is away longer, but no
// larger a share of that time.
struct EngineUsual {
    double RunUs = 0;
    double OffUs = 0;
    std::unordered_map<uint32_t, double> HeldShare;
};

// Over the periods that `apart` does not mark and the timeline shows.
EngineUsual UsualOfEngine(const std::vector<EnginePeriod>& timeline, const std::vector<uint8_t>& apart);

// The causes' shares into `late.Causes` (and the engine's figures into
// `late.Engine`), from the engine's processor as the switch lines show it.
void EngineShares(const EnginePeriod& figures, const EngineUsual& usual, LatePeriod& late);

// The usual of each of the schedule's figures over the periods it shows.
EngineSchedule UsualOfStates(const std::vector<EngineSchedule>& timeline, const std::vector<uint8_t>& apart);

// The same from the engine's states in the schedule; `late.States` already
// says whether its waker is of its own process.
void ScheduleShares(const EngineSchedule& figures, const EngineSchedule& usual, LatePeriod& late);

}  // namespace inspect
