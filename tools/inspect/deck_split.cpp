/*
 * Sorts the report's periods into one group per deck state and reduces each group to counts,
 * length figures and a mean interrupt share. The whole period list is walked once per state, so
 * the groups come out in the order of the state list. `late` and `kernel` are read by period index
 * and need an entry for each period.
 */
#include "deck_split.h"

#include <algorithm>

#include "statistics.h"

namespace inspect {

std::vector<DeckGroup> SplitByDeck(const Report& report, const std::vector<uint8_t>& late,
                                   const std::vector<uint8_t>& kernel)
{
    constexpr DeckState Order[] = {DeckState::Running, DeckState::Stopped, DeckState::Changed, DeckState::Unknown};
    std::vector<DeckGroup> groups;
    std::vector<double> lengths;
    for (const DeckState state : Order) {
        DeckGroup group;
        group.State = state;
        lengths.clear();
        double percentSum = 0;
        size_t withKernel = 0;
        for (uint32_t index = 0; index < report.Periods.size(); ++index) {
            const Period& period = report.Periods[index];
            if (period.Deck != state) {
                continue;
            }
            lengths.push_back(period.Us);
            if (kernel[index] != 0) {
                percentSum += InterruptPercent(period);
                ++withKernel;
            }
            group.Late += late[index] != 0 ? 1 : 0;
            group.EngineErrors += period.EngineError ? 1 : 0;
        }
        // A state without periods gives no group, so lengths.back() below has an element and a
        // caller may divide by group.Periods.
        if (lengths.empty()) {
            continue;
        }
        group.Periods = lengths.size();
        std::sort(lengths.begin(), lengths.end());
        group.MedianUs = Median(lengths);
        group.P99Us = NearestRank(lengths, 0.99);
        group.MaxUs = lengths.back();
        group.MeanInterruptPercent = withKernel == 0 ? 0 : percentSum / static_cast<double>(withKernel);
        groups.push_back(group);
    }
    return groups;
}

}  // namespace inspect
