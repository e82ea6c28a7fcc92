/*
 * Tells what kept one thread off its processor during a window of trace ticks, using a parsed
 * inspector report. ExplainThreadInWindow picks the periods that overlap the window, then takes
 * one of two ways. If the report has a schedule in which the thread is seen, the figures cover the
 * window itself and ChainWords puts the main reason into words; otherwise figures of whole periods
 * are summed and there are no words. The inspector's figures are in microseconds, the result's in
 * milliseconds.
 */
#include "late_node_verdict.h"

#include <algorithm>
#include <cstdio>

#include "engine_timeline.h"
#include "period_model.h"
#include "proc_threads.h"
#include "wait_chain.h"

namespace monitor {

namespace {

std::string Ms(double us)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f ms", us / 1000);
    return text;
}

// A trace tick in report time, inside the periods (clamped to them).
double ReportUs(const inspect::Report& report, uint64_t tick)
{
    // The walk relies on periods in time order. A tick before a period or in a gap takes the start
    // of the next one, and a tick past the last takes its end. Inside, the position is
    // proportional: a period from tick 1000 to 2000 puts tick 1500 at StartUs plus half of Us.
    const auto& periods = report.Periods;
    for (const inspect::Period& period : periods) {
        const uint64_t start = period.EndTick - period.Ticks;
        if (tick < start) {
            return period.StartUs;
        }
        if (tick <= period.EndTick) {
            const double share = period.Ticks == 0 ? 0 : static_cast<double>(tick - start) / period.Ticks;
            return period.StartUs + share * period.Us;
        }
    }
    return periods.empty() ? 0 : periods.back().StartUs + periods.back().Us;
}

// "tid 999 (SCHED_FIFO 90, 'culprit')": the schedule's thread line, else
// the name /proc gives now and the priority its switch-in gave.
std::string Who(const inspect::Report& report, uint32_t tid, int kernelPriority)
{
    std::string text = "tid " + std::to_string(tid);
    std::string policy;
    std::string name;
    const auto line = report.Sched.Threads.find(tid);
    ThreadFacts facts;
    // A thread line in the report wins over /proc, which describes the thread as it is now and
    // knows nothing of one that has ended.
    if (line != report.Sched.Threads.end()) {
        policy = line->second.Policy;
        if (!policy.empty() && line->second.HasPriority && (policy == "SCHED_FIFO" || policy == "SCHED_RR")) {
            policy += " " + std::to_string(line->second.Priority);
        }
        name = line->second.Name;
    } else if (LookUpThread(static_cast<int>(tid), facts)) {
        // The class then from its switch-in, as the trace saw it.
        name = facts.Name;
        // Keeps a name from /proc to printable ASCII, so control characters cannot upset the
        // printed line.
        for (char& c : name) {
            c = c >= 0x20 && c < 0x7f ? c : '?';
        }
    }
    // Kernel priorities run the other way for real-time threads: 9 is real-time priority 90. From
    // 100 to 139 they are nice values around 120, so 100 is nice -20. Any other value adds
    // nothing.
    if (policy.empty() && kernelPriority >= 0 && kernelPriority < 100) {
        policy = "real-time priority " + std::to_string(99 - kernelPriority);
    } else if (policy.empty() && kernelPriority >= 100 && kernelPriority < 140) {
        policy = "nice " + std::to_string(kernelPriority - 120);
    }
    if (policy.empty() && name.empty()) {
        return text;
    }
    text += " (" + policy;
    if (!name.empty()) {
        text += (policy.empty() ? "'" : ", '") + name + "'";
    }
    return text + ")";
}

// The longest of what kept the thread off its processor in the window.
std::string ChainWords(const inspect::Report& report, const inspect::EngineSchedule& figures)
{
    // Each candidate pairs a weight in microseconds with its words; just the heaviest is returned.
    std::vector<std::pair<double, std::string>> said;
    if (!figures.Held.empty()) {
        const inspect::HeldOff& held = figures.Held.front();
        said.emplace_back(figures.ReadyUs, "stood ready " + Ms(figures.ReadyUs) + " while " +
                                               Who(report, held.Thread, held.Priority) + " ran on processor " +
                                               std::to_string(held.Cpu));
    }
    // The waker's step weighs its ready and disk time together, but the words name the larger
    // part; on a tie, the ready time.
    const inspect::WakerStep& step = figures.Step;
    if (step.Found && step.ReadyUs + step.DiskUs > 0) {
        std::string text = "was woken late by " + Who(report, step.Waker, inspect::NoValue) + ", which ";
        if (step.HasHolder && step.ReadyUs >= step.DiskUs) {
            text += "stood ready " + Ms(step.ReadyUs) + " while " +
                    Who(report, step.Holder.Thread, step.Holder.Priority) + " ran on processor " +
                    std::to_string(step.Holder.Cpu);
        } else if (step.ReadyUs >= step.DiskUs) {
            // No thread is known to have held the waker's processor, so only the time is told.
            text += "stood ready " + Ms(step.ReadyUs);
        } else {
            text += "itself waited " + Ms(step.DiskUs) + " on the disk";
        }
        said.emplace_back(step.ReadyUs + step.DiskUs, text);
    }
    if (figures.DiskUs > 0) {
        std::string text = "waited " + Ms(figures.DiskUs) + " for the disk in " + std::to_string(figures.DiskWaits) +
                           " waits";
        if (figures.PageIns > 0) {
            text += ", " + std::to_string(figures.PageIns) + " of them for pages read in";
        }
        said.emplace_back(figures.DiskUs, text);
    }
    // A sleep that a held-back waker ended is told by the waker's words.
    const double slept = figures.UserWaitUs - figures.ChainUs;
    // Weighed without the part the waker explains, but told in full: 5 ms of sleep with 4 ms in
    // ChainUs weighs 1 ms, and its words still say 5.0 ms.
    if (slept > 0) {
        said.emplace_back(slept, "slept " + Ms(figures.UserWaitUs) + " in " + std::to_string(figures.UserWaits) +
                                     " waits (a lock, a poll, a sleep)");
    }
    // On equal weights max_element keeps the first, so the order of the pushes above decides ties:
    // ready, waker, disk, sleep.
    const auto longest = std::max_element(said.begin(), said.end(), [](const auto& a, const auto& b) {
        return a.first < b.first;
    });
    return longest == said.end() ? std::string() : longest->second;
}

}  // namespace

ThreadInWindow ExplainThreadInWindow(const inspect::Report& report, uint32_t thread, uint64_t fromTick,
                                     uint64_t toTick)
{
    ThreadInWindow result;
    std::vector<uint32_t> periods;
    for (uint32_t i = 0; i < report.Periods.size(); ++i) {
        const inspect::Period& period = report.Periods[i];
        const uint64_t start = period.EndTick - period.Ticks;
        // Touching is not overlapping: a period that ends exactly at fromTick, or starts exactly
        // at toTick, is left out.
        if (period.EndTick > fromTick && start < toTick) {
            periods.push_back(i);
        }
    }
    if (periods.empty()) {
        return result;
    }
    // Set before the thread is looked for, so a caller can tell a window outside the report from a
    // thread that left no trace in it.
    result.InReport = true;
    result.FirstPeriod = periods.front() + 1;
    result.LastPeriod = periods.back() + 1;
    if (report.Sched.Present) {
        // ReportUs clamps both ends, so a window that sticks out of the report is measured only
        // over the part inside.
        const inspect::EngineSchedule figures =
            inspect::ScheduleInWindow(report, thread, ReportUs(report, fromTick), ReportUs(report, toTick));
        // A thread the schedule does not show falls through to the context-switch lines below.
        if (figures.Seen) {
            result.Seen = true;
            result.Chained = true;
            result.RunMs = figures.RunUs / 1000;
            result.OffMs = (figures.ReadyUs + figures.UserWaitUs + figures.DiskUs + figures.OtherUs) / 1000;
            // The order is kept as the inspector gives it; only the other way sorts.
            for (const inspect::HeldOff& held : figures.Held) {
                result.Held.emplace_back(held.Thread, held.Us / 1000);
            }
            result.Chain = ChainWords(report, figures);
            return result;
        }
    }
    // From here the sums take whole periods, even those the window only partly covers, so RunMs
    // and OffMs can exceed the window's length. Chained stays false to mark that.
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
            // A thread that held the processor in several periods gets one entry with its times
            // added: 2 ms and 3 ms become 5 ms.
            auto known = std::find_if(result.Held.begin(), result.Held.end(),
                                      [&](const std::pair<uint32_t, double>& h) { return h.first == held.Thread; });
            if (known == result.Held.end()) {
                result.Held.emplace_back(held.Thread, held.Us / 1000);
            } else {
                known->second += held.Us / 1000;
            }
        }
    }
    // Sorted after the sums are complete, since a later period can move a thread ahead; equal
    // times keep the order in which they were first met.
    std::stable_sort(result.Held.begin(), result.Held.end(),
                     [](const std::pair<uint32_t, double>& a, const std::pair<uint32_t, double>& b) {
                         return a.second > b.second;
                     });
    return result;
}

}  // namespace monitor
