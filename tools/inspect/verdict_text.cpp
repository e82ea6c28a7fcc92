/*
 * Turns the figures of a late period into sentences. LatePeriodText gives the period's facts and
 * calls CausesText, which spells out the leading cause through CauseText and appends the others
 * with their times. CauseText picks its wording by the evidence at hand: the thread schedule where
 * it is known, through StatesText and ChainText, else the engine's figures, else bare run times.
 * The functions read the report and the figures and change neither, but they count on lists that
 * are already ordered with the weightiest entry first.
 */
#include "verdict_text.h"

#include <cstdio>

#include "output_format.h"

namespace inspect {

std::string Duration(double us)
{
    char text[48];
    // The unit changes with the size so that short times keep their digits: 9800 gives "9.8 ms",
    // 50 gives "0.05 ms" and 7 gives "7 us". The case is chosen before rounding, so 999 comes out
    // as "1.00 ms".
    if (us >= 1000) {
        std::snprintf(text, sizeof(text), "%.1f ms", us / 1000);
    } else if (us >= 10) {
        std::snprintf(text, sizeof(text), "%.2f ms", us / 1000);
    } else {
        std::snprintf(text, sizeof(text), "%.0f us", us);
    }
    return text;
}

namespace {

// A thread with its priority: the label, and the priority its switch-in
// gave where no name says it ("tid=4a10 (Culprit), real-time priority 90").
std::string WithPriority(const Report& report, uint32_t thread, int priority)
{
    std::string label = ThreadLabel(report, thread);
    const auto known = report.Sched.Threads.find(thread);
    // A thread with a known policy gets no priority from here, so that it is not told twice.
    if (known != report.Sched.Threads.end() && !known->second.Policy.empty()) {
        return label;
    }
    // The kernel's prio: 0-99 real-time (99 less the real-time priority), 100-139 normal (nice + 120).
    if (priority >= 0 && priority < 100) {
        label += ", real-time priority " + std::to_string(99 - priority);
    } else if (priority >= 100 && priority < 140) {
        label += ", nice " + std::to_string(priority - 120);
    }
    return label;
}

std::string HeldText(const Report& report, const HeldOff& held)
{
    return WithPriority(report, held.Thread, held.Priority) + " ran on processor " + std::to_string(held.Cpu);
}

// "6.3 ms in 142 waits, 140 of them for pages read in"
std::string DiskText(const EngineSchedule& figures)
{
    std::string text = Duration(figures.DiskUs) + " in " + Count(figures.DiskWaits, "wait", "waits");
    if (figures.PageIns > 0) {
        // When the two counts agree "all" replaces the number: 142 of 142 reads "all for pages
        // read in".
        text += figures.PageIns == figures.DiskWaits ? ", all for pages read in"
                                                     : ", " + std::to_string(figures.PageIns) + " of them for pages read in";
    }
    return text;
}

// What held the waker back: "which tid=.. kept off processor 11 for 8.9 ms",
// "which itself waited 7.0 ms on the disk".
std::string HeldBackText(const Report& report, const WakerStep& step)
{
    // Builds up to two clauses, the time kept off a processor and the time on the disk. The second
    // opens with "which" or ", and" depending on whether the first is there; with neither, the
    // text is empty.
    std::string text;
    if (step.HasHolder) {
        text = "which " + WithPriority(report, step.Holder.Thread, step.Holder.Priority) + " kept off processor " +
               std::to_string(step.Holder.Cpu) + " for " + Duration(step.Holder.Us);
    } else if (step.ReadyUs > 0) {
        text = "which stood ready " + Duration(step.ReadyUs) + " with no other thread on its processor";
    }
    if (step.DiskUs > 0) {
        text += (text.empty() ? "which itself waited " : ", and itself waited ") + Duration(step.DiskUs) + " on the disk";
    }
    return text;
}

std::string ChainText(const Report& report, const LatePeriod& late, const CauseTime& cause)
{
    const EngineSchedule& figures = late.States.Period;
    const WakerStep& step = figures.Step;
    const std::string waker = ThreadLabel(report, step.Waker);
    const std::string woken = "woken at +" + Duration(step.WokenAtUs) + " by " + waker;
    // Here the time the engine waited leads and the wake-up comes last; for a late wake-up below
    // the order is the reverse.
    if (cause.Why == Cause::WaitedForThread) {
        return "the engine waited " + Duration(cause.Us) + " for " + waker + " (its own process), " + HeldBackText(report, step) +
               "; it was woken at +" + Duration(step.WokenAtUs);
    }
    std::string text = woken + ", which ";
    if (step.HasHolder) {
        // The two durations can differ: the ready time is the waker's whole wait for a processor,
        // while the holder's time is the share of the one thread that held it longest.
        text += "stood ready " + Duration(step.ReadyUs) + " while " + HeldText(report, step.Holder) + " for " +
                Duration(step.Holder.Us);
    } else if (step.ReadyUs > 0) {
        text += "stood ready " + Duration(step.ReadyUs) + " with no other thread on its processor";
    }
    if (step.DiskUs > 0) {
        // ReadyUs alone decides the joining word, because a holder is found only within ready
        // time, so one of the branches above has then written its clause. The std::string makes
        // this a string concatenation instead of a sum of two pointers.
        text += (step.ReadyUs > 0 ? ", and " : "") + std::string("itself waited ") + Duration(step.DiskUs) + " on the disk";
    }
    return text;
}

// The engine's time off its processor as the schedule tells it.
std::string StatesText(const Report& report, const LatePeriod& late, const CauseTime& cause)
{
    const EngineSchedule& figures = late.States.Period;
    const EngineSchedule& usual = late.States.Usual;
    switch (cause.Why) {
    case Cause::AnotherThread:
        // Needs a non-empty Held, which CauseText checks before it calls. The front entry is the
        // thread that held the processor longest, as the list comes sorted by time.
        return WithPriority(report, figures.Held.front().Thread, figures.Held.front().Priority) + " held processor " +
               std::to_string(figures.Held.front().Cpu) + " for " + Duration(figures.Held.front().Us) +
               " while the engine stood ready " + Duration(figures.ReadyUs) + " for it, usual " + Duration(usual.ReadyUs);
    case Cause::WokenLate:
    case Cause::WaitedForThread:
        return ChainText(report, late, cause);
    case Cause::Disk:
        return "the engine waited " + DiskText(figures) + ", usual " + Duration(usual.DiskUs);
    // CauseText sends the engine's own waiting here, and the sentence after the switch is worded
    // for it.
    default:
        break;
    }
    std::string text = "the engine thread slept " + Duration(figures.UserWaitUs + figures.OtherUs) + " in " +
                       Count(figures.UserWaits, "wait", "waits") + " (a lock, a poll, a sleep), usual " +
                       Duration(usual.UserWaitUs);
    // A step is found only where the waker itself lost time, ready or on the disk, during the
    // engine's wait; a waker that came without delay leaves none.
    if (figures.Step.Found) {
        text += "; " + ThreadLabel(report, figures.Step.Waker) + " woke it at +" + Duration(figures.Step.WokenAtUs);
    } else {
        text += "; no thread was held back in waking it";
    }
    return text;
}

}  // namespace

std::string CauseText(const Report& report, const LatePeriod& late, const CauseTime& cause)
{
    std::string text = std::string(CauseName(cause.Why)) + ": ";
    const EngineFigures& engine = late.Engine;
    switch (cause.Why) {
    case Cause::WokenLate:
    case Cause::WaitedForThread:
    case Cause::Disk:
        return text + StatesText(report, late, cause);
    case Cause::NoKernelEvents:
        return text + "the kernel trace kept no event of this period, so the report cannot tell what took its time";
    case Cause::Interrupts: {
        // With a known schedule the interrupt time covers just the stretches where the engine ran
        // or stood ready, and the sentence says so; otherwise it makes no such claim.
        text += "ISRs and DPCs took " + Duration(late.InterruptUs) +
                (late.States.Known ? " while the engine ran or stood ready" : "") + ", usual " +
                Duration(late.UsualInterruptUs);
        const auto routines = RoutinesAboveUsual(late, 1);
        if (!routines.empty()) {
            text += "; most above its usual " + std::string(KindName(routines[0]->Kind)) + " " +
                    DriverLabel(report, routines[0]->Driver) + " " + Duration(routines[0]->Us) + ", usual " +
                    Duration(routines[0]->UsualUs);
        }
        return text;
    }
    case Cause::AnotherThread:
        // Three grades of evidence, the strongest first: the schedule names who held the
        // processor, the engine's figures give the time held out of its absence, and failing both
        // there is only the thread's run time above its usual.
        if (late.States.Known && !late.States.Period.Held.empty()) {
            return text + StatesText(report, late, cause);
        }
        if (!engine.Known) {
            return text + ThreadLabel(report, cause.Thread) + " ran " + Duration(cause.Us) + " more than usual";
        }
        // Its usual here is its share of the engine's absences, not its run
        // time that the thread list gives.
        return text + ThreadLabel(report, cause.Thread) + " held the engine's processor " + Duration(engine.HeldUs) +
               " of the " + Duration(engine.OffUs) + " the engine thread was off it, against " +
               Duration(engine.UsualHeldUs) + " in a usual absence as long";
    case Cause::EngineWork:
        return text + "the engine's own processing ran " + Duration(engine.RunUs) + ", usual " + Duration(engine.UsualRunUs);
    case Cause::EngineWaited: {
        // The schedule can tell a lock from the disk and name the waker. Without it there are only
        // gaps between runs, so the text below ends in a list of what may have blocked the engine.
        if (late.States.Known) {
            return text + StatesText(report, late, cause);
        }
        // The whole time off against its usual, as the share is weighed;
        // then its longest stretch that no other thread held.
        text += "the engine thread was off its processor " + Duration(engine.OffUs) + ", usual " +
                Duration(engine.UsualOffUs);
        if (engine.WaitUs > 0) {
            text += "; its longest stretch " + Duration(engine.WaitUs) + " from +" + Fixed(engine.WaitFromUs, 0) + " us " +
                    (engine.WaitIdle ? "while the processor was idle"
                                     : "while only threads that it took the processor back from ran there");
        }
        return text + ": it blocked on something, a lock, a file, memory being paged in, a sleep, or was woken late";
    }
    case Cause::Unexplained:
        // Leaves the switch for the closing sentence, which follows the cause's name already in
        // the text.
        break;
    }
    return text + "no cause covers half of the " + Duration(late.TargetUs) + " to explain";
}

std::string CausesText(const Report& report, const LatePeriod& late)
{
    std::string text;
    size_t first = 0;
    // These two verdicts stand for the lack of a leading cause, so a stand-alone entry with zeros
    // supplies the sentence, and `first` stays 0 so that all of the listed causes follow as
    // others.
    if (late.Why == Cause::Unexplained || late.Why == Cause::NoKernelEvents) {
        text = CauseText(report, late, CauseTime{late.Why, 0, 0});
    } else {
        // Any other verdict needs at least one entry in Causes, and its first entry is told in
        // full.
        text = CauseText(report, late, late.Causes[0]);
        first = 1;
    }
    for (size_t i = first; i < late.Causes.size(); ++i) {
        const CauseTime& other = late.Causes[i];
        // Three causes read "A: ...; also B 1.2 ms, C 0.30 ms": the first of the others brings ";
        // also", later ones a comma.
        text += (i == first ? "; also " : ", ") + std::string(CauseName(other.Why)) + " " + Duration(other.Us);
        // For these causes the entry's thread is worth naming; id 0 stands for no thread and gets
        // no label.
        if ((other.Why == Cause::AnotherThread || other.Why == Cause::WokenLate || other.Why == Cause::WaitedForThread) &&
            other.Thread != 0) {
            text += " (" + ThreadLabel(report, other.Thread) + ")";
        }
    }
    return text;
}

std::string LatePeriodText(const Report& report, const LatePeriod& late)
{
    // late.Period counts from 0 and must be a valid index into Periods; the sentence counts from
    // 1.
    const Period& period = report.Periods[late.Period];
    std::string text = "period " + std::to_string(late.Period + 1) + " at " + StartText(period) + " s: " + Us(period.Us);
    // Lateness and an engine error are told independently, so a period can show either one, or
    // both.
    if (late.Late) {
        text += ", " + Us(late.OverUs) + " over nominal";
    }
    if (late.EngineError) {
        text += ", engine error";
    }
    return text + "; cause: " + CausesText(report, late);
}

std::string EngineText(const Report& report, const EngineChoice& engine)
{
    if (!engine.Found) {
        return "not found: no thread is seen at the buffer edges";
    }
    const std::string label = ThreadLabel(report, engine.Thread);
    // Worded once for two cases: as support for the host's word, and as the sole ground when the
    // host named no thread.
    const std::string latest = "the thread switched in last before " + std::to_string(engine.LatestAt) + " of " +
                               std::to_string(engine.Edges) + " buffer edges";
    switch (engine.Basis) {
    case EngineBasis::NamedByHost:
        // When the named thread was never the latest before an edge, the count is left out rather
        // than given as 0.
        return label + ", named by the host" + (engine.LatestAt > 0 ? ", " + latest : std::string());
    case EngineBasis::LatestAtEdges:
        return label + ": the host named no thread; taken as " + latest +
               " (the thread that marks an edge is woken for it and runs at it)";
    case EngineBasis::ListedAtEdges:
        return label + ": the host named no thread and the report has no context-switch lines; taken as the thread "
                       "listed running at the most buffer edges (" + std::to_string(engine.ListedAt) + ")";
    case EngineBasis::None:
        break;
    }
    return label;
}

}  // namespace inspect
