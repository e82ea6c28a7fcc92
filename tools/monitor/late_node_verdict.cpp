#include "late_node_verdict.h"

#include <algorithm>

#include "engine_timeline.h"
#include "period_model.h"

namespace monitor {

ThreadInWindow ExplainThreadInWindow(const inspect::Report& report, uint32_t thread, uint64_t fromTick,
                                     uint64_t toTick)
{
    ThreadInWindow result;
    std::vector<uint32_t> periods;
    for (uint32_t i = 0; i < report.Periods.size(); ++i) {
        const inspect::Period& period = report.Periods[i];
        const uint64_t start = period.EndTick - period.Ticks;
        if (period.EndTick > fromTick && start < toTick) {
            periods.push_back(i);
        }
    }
    if (periods.empty()) {
        return result;
    }
    result.InReport = true;
    result.FirstPeriod = periods.front() + 1;
    result.LastPeriod = periods.back() + 1;
    const std::vector<inspect::EnginePeriod> timeline = inspect::EngineTimeline(report, thread);
    for (const uint32_t index : periods) {
        if (index >= timeline.size() || !timeline[index].Seen) {
            continue;
        }
        const inspect::EnginePeriod& figures = timeline[index];
        result.Seen = true;
        result.RunMs += figures.RunUs / 1000;
        result.OffMs += figures.OffUs / 1000;
        for (const inspect::HeldTime& held : figures.Held) {
            auto known = std::find_if(result.Held.begin(), result.Held.end(),
                                      [&](const std::pair<uint32_t, double>& h) { return h.first == held.Thread; });
            if (known == result.Held.end()) {
                result.Held.emplace_back(held.Thread, held.Us / 1000);
            } else {
                known->second += held.Us / 1000;
            }
        }
    }
    std::stable_sort(result.Held.begin(), result.Held.end(),
                     [](const std::pair<uint32_t, double>& a, const std::pair<uint32_t, double>& b) {
                         return a.second > b.second;
                     });
    return result;
}

}  // namespace monitor
