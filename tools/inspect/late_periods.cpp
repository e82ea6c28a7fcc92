#include "late_periods.h"

#include <algorithm>
#include <unordered_map>

#include "blame.h"

namespace inspect {

namespace {

// A share of the time to explain that a cause must cover to be named.
constexpr double CauseShare = 0.5;
constexpr uint32_t IdleThread = 0;

using Series = std::vector<std::pair<uint32_t, double>>;

}  // namespace

void ExplainLatePeriods(const Report& report, Inspection& inspection)
{
    const std::vector<uint8_t>& flagged = inspection.Flagged;

    // Each thread's share of each period it ran in: a thread that runs to
    // the end of every period takes more time in a longer one, but no more
    // of it.
    std::unordered_map<uint32_t, Series> threadShares;
    std::unordered_map<uint32_t, double> threadTotals;
    for (uint32_t index = 0; index < report.Periods.size(); ++index) {
        const Period& period = report.Periods[index];
        for (uint32_t i = 0; i < period.ThreadCount; ++i) {
            const ThreadTime& time = report.Threads[period.FirstThread + i];
            threadShares[time.Thread].emplace_back(index, period.Us > 0 ? time.Us / period.Us : 0);
            threadTotals[time.Thread] += time.Us;
        }
    }

    // The engine's thread marks each buffer edge, so it runs at the edge: the
    // thread listed running at the most edges; among equals, the one that
    // ran in the most periods, then the longer, then the lower id.
    std::unordered_map<uint32_t, size_t> atEdges;
    for (const uint32_t thread : report.Running) {
        ++atEdges[thread];
    }
    for (const auto& entry : threadShares) {
        atEdges.emplace(entry.first, 0);
    }
    inspection.HasEngineThread = false;
    size_t bestEdges = 0;
    size_t bestPeriods = 0;
    double bestTotal = 0;
    for (const auto& entry : atEdges) {
        const uint32_t thread = entry.first;
        if (thread == IdleThread) {
            continue;
        }
        const auto shares = threadShares.find(thread);
        const size_t periods = shares == threadShares.end() ? 0 : shares->second.size();
        const double total = threadTotals[thread];
        bool better = !inspection.HasEngineThread;
        if (!better && entry.second != bestEdges) {
            better = entry.second > bestEdges;
        } else if (!better && periods != bestPeriods) {
            better = periods > bestPeriods;
        } else if (!better && total != bestTotal) {
            better = total > bestTotal;
        } else if (!better) {
            better = thread < inspection.EngineThread;
        }
        if (better) {
            inspection.HasEngineThread = true;
            inspection.EngineThread = thread;
            bestEdges = entry.second;
            bestPeriods = periods;
            bestTotal = total;
        }
    }

    std::unordered_map<uint32_t, double> usualShare;
    for (const auto& entry : threadShares) {
        usualShare[entry.first] = UsualOf(entry.second, flagged);
    }
    std::unordered_map<uint64_t, double> driverUsual;
    for (const DriverRow& row : inspection.Drivers) {
        driverUsual[DriverKey(row.Driver, row.Kind)] = row.UsualUs;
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
            late.Routines.push_back({routine.Kind, routine.Driver, routine.Us, driverUsual[DriverKey(routine.Driver, routine.Kind)]});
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
            late.Threads.push_back({time.Thread, time.Us, usualShare[time.Thread] * period.Us});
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
