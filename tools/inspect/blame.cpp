/*
 * Gathers each driver and kind's time per period into one row and a parallel series, then measures
 * how far its time in flagged periods rises above its usual. UsualOf supplies that usual here and,
 * in cause_shares.cpp, for the engine's own figures. Both functions index `flagged` by period
 * without a check, so it must hold an entry for every period.
 */
#include "blame.h"

#include <algorithm>
#include <unordered_map>

#include "statistics.h"

namespace inspect {

namespace {

constexpr double UsualFraction = 0.95;
constexpr double TailFraction = 0.99;

}  // namespace

double UsualOf(const std::vector<std::pair<uint32_t, double>>& values, const std::vector<uint8_t>& flagged)
{
    // Unflagged periods are counted from `flagged`, not from `values`, because a period without an
    // entry still counts as one with 0.
    size_t normal = 0;
    for (const uint8_t flag : flagged) {
        normal += flag == 0 ? 1 : 0;
    }
    const bool allFlagged = normal == 0;
    std::vector<double> sorted;
    sorted.reserve(values.size());
    for (const auto& value : values) {
        if (allFlagged || flagged[value.first] == 0) {
            sorted.push_back(value.second);
        }
    }
    std::sort(sorted.begin(), sorted.end());
    // The periods absent from `values` join as zeros: a driver that ran in 3 of 100 unflagged
    // periods has 97 zeros below its figures, so its usual is 0.
    return NearestRankWithZeros(sorted, allFlagged ? flagged.size() : normal, UsualFraction);
}

std::vector<DriverRow> BlameDrivers(const Report& report, const std::vector<uint8_t>& flagged, double interruptUs)
{
    std::unordered_map<uint64_t, size_t> rowOf;
    std::vector<DriverRow> rows;
    std::vector<std::vector<std::pair<uint32_t, double>>> series;
    for (uint32_t index = 0; index < report.Periods.size(); ++index) {
        const Period& period = report.Periods[index];
        for (uint32_t i = 0; i < period.RoutineCount; ++i) {
            const RoutineTime& routine = report.Routines[period.FirstRoutine + i];
            // rows.size() is the index the new row is about to take; for a known key emplace
            // changes nothing and returns the row already there.
            const auto inserted = rowOf.emplace(DriverKey(routine.Driver, routine.Kind), rows.size());
            if (inserted.second) {
                DriverRow row;
                row.Kind = routine.Kind;
                row.Driver = routine.Driver;
                rows.push_back(row);
                series.emplace_back();
            }
            series[inserted.first->second].emplace_back(index, routine.Us);
        }
    }

    std::vector<double> sorted;
    for (size_t r = 0; r < rows.size(); ++r) {
        DriverRow& row = rows[r];
        const auto& values = series[r];
        sorted.clear();
        row.Periods = static_cast<uint32_t>(values.size());
        for (const auto& value : values) {
            row.TotalUs += value.second;
            // The first of equal maxima.
            if (sorted.empty() || value.second > row.MaxUs) {
                row.MaxUs = value.second;
                row.MaxPeriod = value.first;
            }
            sorted.push_back(value.second);
        }
        std::sort(sorted.begin(), sorted.end());
        row.MeanUs = values.empty() ? 0 : row.TotalUs / static_cast<double>(values.size());
        row.P99Us = NearestRank(sorted, TailFraction);
        row.SharePercent = interruptUs > 0 ? row.TotalUs / interruptUs * 100 : 0;
        row.UsualUs = UsualOf(values, flagged);
        // A second pass, since the usual needs the whole series first. With a usual of 40, flagged
        // periods of 100 and 30 give one count and an excess of 60.
        for (const auto& value : values) {
            if (flagged[value.first] != 0 && value.second > row.UsualUs) {
                ++row.LateAboveUsual;
                row.LateExcessUs += value.second - row.UsualUs;
            }
        }
    }

    // Kind and then the driver's entry settle equal figures, as std::sort does not keep the order
    // of ties.
    std::sort(rows.begin(), rows.end(), [&report](const DriverRow& a, const DriverRow& b) {
        if (a.LateExcessUs != b.LateExcessUs) {
            return a.LateExcessUs > b.LateExcessUs;
        }
        if (a.LateAboveUsual != b.LateAboveUsual) {
            return a.LateAboveUsual > b.LateAboveUsual;
        }
        if (a.TotalUs != b.TotalUs) {
            return a.TotalUs > b.TotalUs;
        }
        if (a.Kind != b.Kind) {
            return a.Kind < b.Kind;
        }
        return report.Drivers[a.Driver] < report.Drivers[b.Driver];
    });
    return rows;
}

}  // namespace inspect
