#include "late_periods.h"

#include <algorithm>
#include <unordered_map>

#include "blame.h"
#include "cause_shares.h"

namespace inspect {

namespace {

// A share of the time to explain that a cause must cover to be named.
constexpr double CauseShare = 0.5;
// A share of it that a further cause must cover to be listed beside.
constexpr double ListedShare = 0.1;
constexpr uint32_t IdleThread = 0;

// What the periods usually look like, against which a flagged one is
// measured; the engine's figures only with an engine thread, its states
// only with a schedule.
struct Usuals {
    std::unordered_map<uint32_t, double> ThreadShare;  // of the period's length
    std::unordered_map<uint64_t, double> Driver;        // by DriverKey
    double InterruptUs = 0;
    std::vector<EnginePeriod> Timeline;
    EngineUsual Engine;
    std::vector<EngineSchedule> States;
    EngineSchedule StatesUsual;
};

template <typename Key>
double ValueOf(const std::unordered_map<Key, double>& values, Key key)
{
    const auto found = values.find(key);
    return found == values.end() ? 0 : found->second;
}

// Each thread's usual share of the periods it ran in: a thread that runs to
// the end of every period takes more time in a longer one, but no more of
// it.
std::unordered_map<uint32_t, double> UsualThreadShares(const Report& report, const std::vector<uint8_t>& apart)
{
    std::unordered_map<uint32_t, Series> threadShares;
    for (uint32_t index = 0; index < report.Periods.size(); ++index) {
        const Period& period = report.Periods[index];
        for (uint32_t i = 0; i < period.ThreadCount; ++i) {
            const ThreadTime& time = report.Threads[period.FirstThread + i];
            threadShares[time.Thread].emplace_back(index, period.Us > 0 ? time.Us / period.Us : 0);
        }
    }
    std::unordered_map<uint32_t, double> usualShare;
    for (const auto& entry : threadShares) {
        usualShare[entry.first] = UsualOf(entry.second, apart);
    }
    return usualShare;
}

double UsualInterruptUs(const Report& report, const std::vector<uint8_t>& apart)
{
    Series interrupts;
    interrupts.reserve(report.Periods.size());
    for (uint32_t index = 0; index < report.Periods.size(); ++index) {
        interrupts.emplace_back(index, report.Periods[index].InterruptUs());
    }
    return UsualOf(interrupts, apart);
}

// The engine thread into `inspection`, and its usual figures.
void ModelEngine(const Report& report, const std::vector<uint8_t>& apart, Inspection& inspection, Usuals& usuals)
{
    inspection.Engine = ChooseEngineThread(report);
    inspection.HasEngineThread = inspection.Engine.Found;
    inspection.EngineThread = inspection.Engine.Thread;
    if (!inspection.HasEngineThread) {
        return;
    }
    usuals.Timeline = EngineTimeline(report, inspection.EngineThread);
    usuals.Engine = UsualOfEngine(usuals.Timeline, apart);
    if (report.Sched.Present) {
        usuals.States = ScheduleTimeline(report, inspection.EngineThread);
        usuals.StatesUsual = UsualOfStates(usuals.States, apart);
    }
}

// The period's interrupt routines, most above their usual first.
void AddRoutines(const Report& report, const Period& period, const Usuals& usuals, LatePeriod& late)
{
    for (uint32_t i = 0; i < period.RoutineCount; ++i) {
        const RoutineTime& routine = report.Routines[period.FirstRoutine + i];
        const double usual = ValueOf(usuals.Driver, DriverKey(routine.Driver, routine.Kind));
        late.Routines.push_back({routine.Kind, routine.Driver, routine.Us, usual});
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
}

// The period's threads, most above their usual first.
void AddThreads(const Report& report, const Period& period, const Usuals& usuals, LatePeriod& late)
{
    for (uint32_t i = 0; i < period.ThreadCount; ++i) {
        const ThreadTime& time = report.Threads[period.FirstThread + i];
        late.Threads.push_back({time.Thread, time.Us, ValueOf(usuals.ThreadShare, time.Thread) * period.Us});
    }
    std::sort(late.Threads.begin(), late.Threads.end(), [](const LateThread& a, const LateThread& b) {
        const double aboveA = a.Us - a.UsualUs;
        const double aboveB = b.Us - b.UsualUs;
        if (aboveA != aboveB) {
            return aboveA > aboveB;
        }
        return a.Thread < b.Thread;
    });
}

// The engine's states in a period that the schedule shows, with whether
// its waker is of its own process.
void AddStates(const Report& report, const Inspection& inspection, const Usuals& usuals, uint32_t index,
               LatePeriod& late)
{
    const EngineSchedule& figures = usuals.States[index];
    EngineStates& known = late.States;
    known.Known = true;
    known.Period = figures;
    known.Usual = usuals.StatesUsual;
    known.EngineProcess = ProcessOf(report, inspection.EngineThread);
    known.WakerProcess = figures.Step.Found ? ProcessOf(report, figures.Step.Waker) : NoValue;
    // The host names only threads of its own process, the engine's
    // among them.
    const bool hostNamed = figures.Step.Found && report.ThreadNames.count(figures.Step.Waker) != 0;
    known.WakerOwnProcess =
        (known.WakerProcess != NoValue && known.WakerProcess == known.EngineProcess) ||
        (hostNamed && (known.EngineProcess != NoValue || report.ThreadNames.count(inspection.EngineThread) != 0));
}

// Without the engine's processor: interrupts, or the thread that ran the
// most above its usual anywhere.
void ThreadShares(const Inspection& inspection, LatePeriod& late)
{
    CauseTime culprit{Cause::AnotherThread, 0, 0};
    for (const LateThread& thread : late.Threads) {
        if (thread.Thread == IdleThread || (inspection.HasEngineThread && thread.Thread == inspection.EngineThread)) {
            continue;
        }
        if (thread.Us - thread.UsualUs > culprit.Us) {
            culprit.Us = thread.Us - thread.UsualUs;
            culprit.Thread = thread.Thread;
        }
    }
    late.Causes = {{Cause::Interrupts, std::max(0.0, late.InterruptUs - late.UsualInterruptUs), 0}, culprit};
}

// The causes' shares, by the deepest evidence the period has: the
// schedule, the engine's processor from the switch lines, or the threads'
// run times alone.
void MeasureShares(const Report& report, const Inspection& inspection, const Usuals& usuals, uint32_t index,
                   LatePeriod& late)
{
    if (!usuals.States.empty() && usuals.States[index].Seen) {
        AddStates(report, inspection, usuals, index, late);
        ScheduleShares(usuals.States[index], usuals.StatesUsual, late);
    } else if (inspection.HasEngineThread && usuals.Timeline[index].Seen) {
        EngineShares(usuals.Timeline[index], usuals.Engine, late);
    } else {
        ThreadShares(inspection, late);
    }
}

// The causes listed, largest first (equals in the order of MeasuredCauses),
// the one named, and the thread to blame.
void NameCause(LatePeriod& late)
{
    late.Shares = late.Causes;
    std::stable_sort(late.Causes.begin(), late.Causes.end(),
                     [](const CauseTime& a, const CauseTime& b) { return a.Us > b.Us; });
    const auto unlisted = [&](const CauseTime& c) { return c.Us <= 0 || c.Us < ListedShare * late.TargetUs; };
    late.Causes.erase(std::remove_if(late.Causes.begin(), late.Causes.end(), unlisted), late.Causes.end());
    if (!late.Causes.empty() && late.Causes[0].Us >= CauseShare * late.TargetUs) {
        late.Why = late.Causes[0].Why;
    } else {
        late.Why = Cause::Unexplained;
    }
    if (late.Why == Cause::AnotherThread) {
        late.HasCulprit = true;
        late.Culprit = late.Causes[0].Thread;
    } else if ((late.Why == Cause::WokenLate || late.Why == Cause::WaitedForThread) &&
               late.States.Period.Step.HasHolder) {
        // The thread that held the waker back.
        late.HasCulprit = true;
        late.Culprit = late.States.Period.Step.Holder.Thread;
    }
}

LatePeriod ExplainPeriod(const Report& report, const Inspection& inspection, const Usuals& usuals, uint32_t index)
{
    const double nominal = inspection.Summary.NominalUs;
    const double tolerance = inspection.Options.TolerancePercent / 100;
    const Period& period = report.Periods[index];
    LatePeriod late;
    late.Period = index;
    late.Late = inspection.Late[index] != 0;
    late.EngineError = period.EngineError;
    late.OverUs = period.Us - nominal;
    // The time to explain: what the period ran over; for a period that
    // is only flagged by its engine error, what would have made it late.
    late.TargetUs = late.Late ? late.OverUs : std::max(tolerance * nominal, 1.0);
    late.KernelEvents = inspection.Kernel.Kernel[index] != 0;
    if (!late.KernelEvents) {
        late.Why = Cause::NoKernelEvents;
        return late;
    }
    late.InterruptUs = period.InterruptUs();
    late.UsualInterruptUs = usuals.InterruptUs;
    AddRoutines(report, period, usuals, late);
    AddThreads(report, period, usuals, late);
    MeasureShares(report, inspection, usuals, index, late);
    NameCause(late);
    return late;
}

}  // namespace

void ExplainLatePeriods(const Report& report, const std::vector<uint8_t>& apart, Inspection& inspection)
{
    Usuals usuals;
    usuals.ThreadShare = UsualThreadShares(report, apart);
    ModelEngine(report, apart, inspection, usuals);
    for (const DriverRow& row : inspection.Drivers) {
        usuals.Driver[DriverKey(row.Driver, row.Kind)] = row.UsualUs;
    }
    usuals.InterruptUs = UsualInterruptUs(report, apart);

    inspection.LatePeriods.clear();
    for (uint32_t index = 0; index < report.Periods.size(); ++index) {
        if (inspection.Flagged[index] != 0) {
            inspection.LatePeriods.push_back(ExplainPeriod(report, inspection, usuals, index));
        }
    }
}

}  // namespace inspect
