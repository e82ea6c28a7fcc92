#include "late_periods.h"

#include <algorithm>
#include <unordered_map>

#include "blame.h"

namespace inspect {

namespace {

// A share of the time to explain that a cause must cover to be named.
constexpr double CauseShare = 0.5;
constexpr uint32_t IdleThread = 0;

uint64_t KeyOf(uint32_t driver, InterruptKind kind)
{
    return (static_cast<uint64_t>(driver) << 2) | static_cast<uint64_t>(kind);
}

using Series = std::vector<std::pair<uint32_t, double>>;

}  // namespace

void ExplainLatePeriods(const Report& report, Inspection& inspection)
{
    const std::vector<uint8_t>& flagged = inspection.Flagged;

    // Each thread's run time per period, and the engine's thread: the one
    // that ran in the most periods (the longer total among equals).
    std::unordered_map<uint32_t, Series> threadSeries;
    for (uint32_t index = 0; index < report.Periods.size(); ++index) {
        const Period& period = report.Periods[index];
        for (uint32_t i = 0; i < period.ThreadCount; ++i) {
            const ThreadTime& time = report.Threads[period.FirstThread + i];
            threadSeries[time.Thread].emplace_back(index, time.Us);
        }
    }
    inspection.HasEngineThread = false;
    size_t bestCount = 0;
    double bestTotal = 0;
    for (const auto& entry : threadSeries) {
        if (entry.first == IdleThread) {
            continue;
        }
        double total = 0;
        for (const auto& value : entry.second) {
            total += value.second;
        }
        const size_t count = entry.second.size();
        const bool better = !inspection.HasEngineThread || count > bestCount ||
                            (count == bestCount && (total > bestTotal ||
                                                    (total == bestTotal && entry.first < inspection.EngineThread)));
        if (better) {
            inspection.HasEngineThread = true;
            inspection.EngineThread = entry.first;
            bestCount = count;
            bestTotal = total;
        }
    }

    std::unordered_map<uint32_t, double> threadUsual;
    for (const auto& entry : threadSeries) {
        threadUsual[entry.first] = UsualOf(entry.second, flagged);
    }
    std::unordered_map<uint64_t, double> driverUsual;
    for (const DriverRow& row : inspection.Drivers) {
        driverUsual[KeyOf(row.Driver, row.Kind)] = row.UsualUs;
    }
    Series interrupts;
    interrupts.reserve(report.Periods.size());
    for (uint32_t index = 0; index < report.Periods.size(); ++index) {
        interrupts.emplace_back(index, report.Periods[index].InterruptUs());
    }
    const double usualInterrupt = UsualOf(interrupts, flagged);

    const double nominal = inspection.Summary.NominalUs;
    const double tolerance = inspection.Options.TolerancePercent / 100;
    inspection.LatePeriods.clear();
    for (uint32_t index = 0; index < report.Periods.size(); ++index) {
        if (flagged[index] == 0) {
            continue;
        }
        const Period& period = report.Periods[index];
        LatePeriod late;
        late.Period = index;
        late.Late = inspection.Late[index] != 0;
        late.EngineError = period.EngineError;
        late.OverUs = period.Us - nominal;
        late.InterruptUs = period.InterruptUs();
        late.UsualInterruptUs = usualInterrupt;

        for (uint32_t i = 0; i < period.RoutineCount; ++i) {
            const RoutineTime& routine = report.Routines[period.FirstRoutine + i];
            late.Routines.push_back({routine.Kind, routine.Driver, routine.Us, driverUsual[KeyOf(routine.Driver, routine.Kind)]});
        }
        std::sort(late.Routines.begin(), late.Routines.end(), [&report](const LateRoutine& a, const LateRoutine& b) {
            const double aboveA = a.Us - a.UsualUs;
            const double aboveB = b.Us - b.UsualUs;
            if (aboveA != aboveB) {
                return aboveA > aboveB;
            }
            if (a.Us != b.Us) {
                return a.Us > b.Us;
            }
            if (a.Kind != b.Kind) {
                return a.Kind < b.Kind;
            }
            return report.Drivers[a.Driver] < report.Drivers[b.Driver];
        });

        for (uint32_t i = 0; i < period.ThreadCount; ++i) {
            const ThreadTime& time = report.Threads[period.FirstThread + i];
            late.Threads.push_back({time.Thread, time.Us, threadUsual[time.Thread]});
        }
        std::sort(late.Threads.begin(), late.Threads.end(), [](const LateThread& a, const LateThread& b) {
            const double aboveA = a.Us - a.UsualUs;
            const double aboveB = b.Us - b.UsualUs;
            if (aboveA != aboveB) {
                return aboveA > aboveB;
            }
            return a.Thread < b.Thread;
        });

        // The time to explain: what the period ran over; for a period that
        // is only flagged by its engine error, what would have made it late.
        const double target = late.Late ? late.OverUs : std::max(tolerance * nominal, 1.0);
        const double interruptAbove = late.InterruptUs - late.UsualInterruptUs;
        double otherAbove = 0;
        for (const LateThread& thread : late.Threads) {
            const double above = thread.Us - thread.UsualUs;
            if (thread.Thread == IdleThread) {
                continue;
            }
            if (inspection.HasEngineThread && thread.Thread == inspection.EngineThread) {
                late.EngineThreadLonger = above >= CauseShare * target;
                continue;
            }
            if (!late.HasCulprit || above > otherAbove) {
                late.HasCulprit = true;
                late.Culprit = thread.Thread;
                otherAbove = above;
            }
        }
        if (interruptAbove >= CauseShare * target && (!late.HasCulprit || interruptAbove >= otherAbove)) {
            late.Why = Cause::Interrupts;
        } else if (late.HasCulprit && otherAbove >= CauseShare * target) {
            late.Why = Cause::AnotherThread;
        } else {
            late.Why = Cause::Unexplained;
        }
        if (late.Why != Cause::AnotherThread) {
            late.HasCulprit = false;
            late.Culprit = 0;
        }
        inspection.LatePeriods.push_back(std::move(late));
    }
}

}  // namespace inspect
