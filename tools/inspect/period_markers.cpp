/*
 * Finds one period's markers by binary search on line numbers, between the summary line of the
 * period before and its own, then drops the strays in front.
 */
#include "period_markers.h"

#include <algorithm>

namespace inspect {

std::pair<size_t, size_t> MarkersOfPeriod(const Report& report, uint32_t period)
{
    const std::vector<Marker>& markers = report.Markers;
    const size_t limit = report.Periods[period].Line;
    const size_t from = period == 0 ? 0 : report.Periods[period - 1].Line;
    auto first = std::lower_bound(markers.begin(), markers.end(), from,
                                  [](const Marker& marker, size_t line) { return marker.Line < line; });
    auto end = std::lower_bound(first, markers.end(), limit,
                                [](const Marker& marker, size_t line) { return marker.Line < line; });
    // Markers before the first edge or in a period left out share the range.
    while (first != end && !(first->Where == Placement::InPeriod && first->Period == period)) {
        ++first;
    }
    // Strays are stored ahead of the period's own markers, so only the front needs trimming; equal
    // ends mean no markers.
    return {static_cast<size_t>(first - markers.begin()), static_cast<size_t>(end - markers.begin())};
}

}  // namespace inspect
