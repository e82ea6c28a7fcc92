/*
 * Rebuilds from context switches and wake-ups where a thread's time went, per period or within one
 * window. Timelines turns the switch lines into runs per processor and off-processor stretches per
 * thread. ChainBuilder splits those stretches into sleeping, disk and ready time, finds who held
 * the processor meanwhile, and follows the waker one step back to see whether it was itself held
 * up. Spread cuts each interval at the bucket edges, so a wait across two periods is charged to
 * both. The searches are binary and rely on switches, wake-ups and spans being in time order.
 */
#include "wait_chain.h"

#include <algorithm>
#include <unordered_map>

namespace inspect {

namespace {

constexpr uint32_t IdleThread = 0;

// One thread's time on a processor, between two successive switches there.
struct Run {
    double From = 0;
    double To = 0;
    uint32_t Thread = 0;
    int Priority = NoValue;
};

// A thread off its processor, from its switch-out to its next switch-in.
struct Stretch {
    double From = 0;
    double To = 0;
    LeftState State = LeftState::Unknown;
    WaitReason Reason = WaitReason::Unknown;
    bool Woken = false;
    double WokenAt = 0;
    uint32_t Waker = 0;
    int Cpu = NoValue;  // the processor it got back (else the one it left)

    // Asleep until its wake-up; ready from then on. A thread preempted
    // while runnable stood ready all along.
    double ReadyFrom() const
    {
        // Off from 100 to 180 and woken at 150, a sleeper has 50 us asleep and 30 us ready; a
        // preempted thread has 80 us ready. Without a recorded wake-up the whole stretch counts as
        // asleep.
        if (State == LeftState::Ready) {
            return From;
        }
        return Woken ? WokenAt : To;
    }
};

// Indexes the schedule by processor and by thread. It keeps a reference to the report's schedule,
// so the report must outlive it. Stretches are worked out when first asked for and then kept.
class Timelines {
public:
    explicit Timelines(const Report& report) : Sched(report.Sched)
    {
        // The end is the later of the last period's end and the last switch; runs and stretches
        // still open are closed there.
        End = report.Periods.empty() ? 0 : report.Periods.back().StartUs + report.Periods.back().Us;
        for (size_t i = 0; i < Sched.Switches.size(); ++i) {
            const ScheduleSwitch& line = Sched.Switches[i];
            End = std::max(End, line.AtUs);
            SwitchesOf[line.Old].push_back(i);
            SwitchesOf[line.New].push_back(i);
            // A line without a processor still tells about its two threads, so it is indexed for
            // them above but takes no part in the processor runs.
            if (line.Cpu < 0) {
                continue;
            }
            const auto cpu = static_cast<size_t>(line.Cpu);
            if (cpu >= ByCpu.size()) {
                ByCpu.resize(cpu + 1);
            }
            std::vector<Run>& runs = ByCpu[cpu];
            // A run's end is known only when the next switch on that processor comes, so each new
            // run closes the one before. Runs of one processor therefore adjoin without gaps, and
            // both their starts and ends ascend, which RanOn needs for its search.
            if (!runs.empty()) {
                runs.back().To = line.AtUs;
            }
            runs.push_back({line.AtUs, line.AtUs, line.New, line.NewPriority});
        }
        for (std::vector<Run>& runs : ByCpu) {
            if (!runs.empty()) {
                runs.back().To = End;
            }
        }
        for (size_t i = 0; i < Sched.Wakes.size(); ++i) {
            WakesOf[Sched.Wakes[i].Wakee].push_back(i);
        }
        Start = Sched.Switches.empty() ? 0 : Sched.Switches.front().AtUs;
    }

    const std::vector<Stretch>& OffStretches(uint32_t thread)
    {
        const auto cached = Off.find(thread);
        if (cached != Off.end()) {
            return cached->second;
        }
        // The reference stays valid when other threads are added later, since an unordered_map
        // does not move its elements on a rehash.
        std::vector<Stretch>& stretches = Off[thread];
        bool open = false;
        Stretch current;
        for (const size_t i : Lines(thread)) {
            const ScheduleSwitch& line = Sched.Switches[i];
            // Time before the thread's first switch-out gives no stretch. A second switch-out with
            // no switch-in between starts afresh and drops the unfinished stretch.
            if (line.Old == thread && line.New != thread) {
                current = Stretch();
                current.From = line.AtUs;
                current.State = line.State;
                current.Reason = line.Reason;
                current.Cpu = line.Cpu;
                open = true;
            } else if (line.New == thread && open) {
                current.To = line.AtUs;
                // The processor it returned to is the one it was waiting for at the end, so
                // holders are sought there.
                current.Cpu = line.Cpu >= 0 ? line.Cpu : current.Cpu;
                Close(thread, current, stretches);
                open = false;
            }
        }
        // Still off when the trace ends: the stretch is cut at End and keeps the processor the
        // thread left.
        if (open) {
            current.To = End;
            Close(thread, current, stretches);
        }
        return stretches;
    }

    // The thread's runs: from a switch-in to the next switch-out; before its
    // first line, from the file's first switch.
    std::vector<std::pair<double, double>> Runs(uint32_t thread)
    {
        std::vector<std::pair<double, double>> runs;
        bool running = false;
        bool first = true;
        double since = 0;
        for (const size_t i : Lines(thread)) {
            const ScheduleSwitch& line = Sched.Switches[i];
            if (line.New == thread) {
                if (!running) {
                    since = line.AtUs;
                }
                running = true;
            } else if (line.Old == thread) {
                // A first line that is a switch-out means the thread was already running, so its
                // run begins at Start. Later switch-outs with no run open are ignored.
                if (running || first) {
                    runs.emplace_back(running ? since : Start, line.AtUs);
                }
                running = false;
            }
            first = false;
        }
        if (running) {
            runs.emplace_back(since, End);
        }
        return runs;
    }

    // The threads other than `except` and the idle thread on `cpu` in [from, to).
    void RanOn(int cpu, double from, double to, uint32_t except, std::vector<HeldOff>& held) const
    {
        if (cpu < 0 || static_cast<size_t>(cpu) >= ByCpu.size() || to <= from) {
            return;
        }
        const std::vector<Run>& runs = ByCpu[static_cast<size_t>(cpu)];
        // Finds the first run that ends after `from`. For a window of 100 to 150, a run of 80 to
        // 120 gives 20 us and the next, of 120 to 200, gives 30.
        auto run = std::upper_bound(runs.begin(), runs.end(), from, [](double at, const Run& r) { return at < r.To; });
        for (; run != runs.end() && run->From < to; ++run) {
            const double overlap = std::min(run->To, to) - std::max(run->From, from);
            if (overlap <= 0 || run->Thread == IdleThread || run->Thread == except) {
                continue;
            }
            // A thread that ran several times gets one entry, with the priority of its first run.
            // `held` is added to, not cleared, so callers empty it first.
            auto found = std::find_if(held.begin(), held.end(), [&](const HeldOff& h) { return h.Thread == run->Thread; });
            if (found == held.end()) {
                held.push_back({run->Thread, cpu, run->Priority, overlap});
            } else {
                found->Us += overlap;
            }
        }
    }

private:
    const std::vector<size_t>& Lines(uint32_t thread)
    {
        // Gives a thread without switch lines something to refer to; static, because a reference
        // is returned.
        static const std::vector<size_t> none;
        const auto found = SwitchesOf.find(thread);
        return found == SwitchesOf.end() ? none : found->second;
    }

    // The first wake-up of the thread inside its stretch ends its sleep.
    void Close(uint32_t thread, Stretch& stretch, std::vector<Stretch>& stretches)
    {
        const auto wakes = WakesOf.find(thread);
        if (wakes != WakesOf.end()) {
            const std::vector<size_t>& list = wakes->second;
            // The wake-up must come strictly after the switch-out and no later than the switch-in;
            // later ones in the same stretch change nothing.
            auto wake = std::upper_bound(list.begin(), list.end(), stretch.From,
                                         [this](double at, size_t i) { return at < Sched.Wakes[i].AtUs; });
            if (wake != list.end() && Sched.Wakes[*wake].AtUs <= stretch.To) {
                stretch.Woken = true;
                stretch.WokenAt = Sched.Wakes[*wake].AtUs;
                stretch.Waker = Sched.Wakes[*wake].Waker;
            }
        }
        stretches.push_back(stretch);
    }

    const Schedule& Sched;
    double Start = 0;
    double End = 0;
    std::vector<std::vector<Run>> ByCpu;
    std::unordered_map<uint32_t, std::vector<size_t>> SwitchesOf;
    std::unordered_map<uint32_t, std::vector<size_t>> WakesOf;
    std::unordered_map<uint32_t, std::vector<Stretch>> Off;
};

// Where the figures go: the report's periods, or one window of report time.
// Spans are in time order and do not overlap.
struct Buckets {
    std::vector<std::pair<double, double>> Spans;
    bool ByPeriod = true;  // an interrupt line goes to its own period
};

Buckets PeriodBuckets(const Report& report)
{
    Buckets buckets;
    for (const Period& period : report.Periods) {
        buckets.Spans.emplace_back(period.StartUs, period.StartUs + period.Us);
    }
    return buckets;
}

// Calls `take(bucket, from, to)` for each bucket that [from, to) overlaps.
template <typename Take>
void Spread(const Buckets& buckets, double from, double to, Take take)
{
    const auto& spans = buckets.Spans;
    if (to <= from || spans.empty()) {
        return;
    }
    // The search finds the first span starting after `from`, and the one before it may still
    // contain `from`. With spans 0-10, 10-20 and 20-30, the interval 8 to 22 gives 8-10, 10-20 and
    // 20-22. Time outside the spans is dropped.
    auto after = std::upper_bound(spans.begin(), spans.end(), from,
                                  [](double at, const std::pair<double, double>& s) { return at < s.first; });
    size_t p = after == spans.begin() ? 0 : static_cast<size_t>(after - spans.begin()) - 1;
    for (; p < spans.size() && spans[p].first < to; ++p) {
        const double start = std::max(from, spans[p].first);
        const double end = std::min(to, spans[p].second);
        if (end > start) {
            take(p, start, end);
        }
    }
}

void AddHeld(std::vector<HeldOff>& into, const std::vector<HeldOff>& add)
{
    for (const HeldOff& h : add) {
        // Merged by thread alone: the entry keeps the processor and priority it was first seen
        // with, while the times add up.
        auto found = std::find_if(into.begin(), into.end(), [&](const HeldOff& x) { return x.Thread == h.Thread; });
        if (found == into.end()) {
            into.push_back(h);
        } else {
            found->Us += h.Us;
        }
    }
}

void Longest(std::vector<HeldOff>& held)
{
    std::sort(held.begin(), held.end(), [](const HeldOff& a, const HeldOff& b) {
        // Equal times are ordered by thread id, so the front entry does not depend on the order in
        // which threads were found.
        return a.Us != b.Us ? a.Us > b.Us : a.Thread < b.Thread;
    });
}

}  // namespace

int64_t ProcessOf(const Report& report, uint32_t thread)
{
    // NoValue for a thread missing from the schedule's table.
    const auto found = report.Sched.Threads.find(thread);
    return found == report.Sched.Threads.end() ? NoValue : found->second.Pid;
}

namespace {

// The chain of one thread (`engine` below, though any thread will do), its
// figures per bucket.
class ChainBuilder {
public:
    // Holds references to the report and the buckets, so both must live until Build returns.
    ChainBuilder(const Report& report, uint32_t engine, const Buckets& buckets)
        : TheReport(report), Engine(engine), TheBuckets(buckets), Lines(report), Periods(buckets.Spans.size()),
          Steps(Periods.size())
    {
    }

    // Call once: the result is moved out of Periods. Without a schedule or buckets the figures
    // come back untouched. The order inside matters, as AddRuns assigns Exposed, AddOffStretch
    // appends to it, and AddInterrupts needs it complete.
    std::vector<EngineSchedule> Build()
    {
        if (!TheReport.Sched.Present || Periods.empty()) {
            return std::move(Periods);
        }
        AddRuns();
        // A copy: following a waker adds its stretches to the same cache.
        const std::vector<Stretch> off = Lines.OffStretches(Engine);
        for (const Stretch& stretch : off) {
            AddOffStretch(stretch);
            // A preempted engine waited for its processor, not for a waker.
            if (stretch.State == LeftState::Ready || !stretch.Woken || stretch.Waker == IdleThread ||
                stretch.Waker == Engine) {
                continue;
            }
            FollowWaker(stretch);
        }
        // Done after the last stretch, when each bucket's best step is settled and its holders
        // have their full times.
        for (size_t p = 0; p < Periods.size(); ++p) {
            Periods[p].Step = Steps[p];
            Longest(Periods[p].Held);
        }
        AddInterrupts();
        return std::move(Periods);
    }

private:
    // Where an interrupt could have held the engine: while it ran or stood ready.
    void AddRuns()
    {
        Exposed = Lines.Runs(Engine);
        for (const auto& run : Exposed) {
            Spread(TheBuckets, run.first, run.second, [&](size_t p, double from, double to) {
                Periods[p].Seen = true;
                Periods[p].RunUs += to - from;
            });
        }
    }

    // A stretch off the processor: its wait, then its time ready with the
    // threads that held the processor meanwhile.
    void AddOffStretch(const Stretch& stretch)
    {
        const double readyFrom = stretch.ReadyFrom();
        Spread(TheBuckets, stretch.From, readyFrom, [&](size_t p, double from, double to) {
            EngineSchedule& figures = Periods[p];
            figures.Seen = true;
            // True just in the bucket where the stretch began, so a wait across two periods gives
            // time to both but is counted once, in the first. A wait begun before a window adds
            // time there and no count.
            const bool began = from == stretch.From;
            switch (stretch.State) {
            case LeftState::Wait:
                figures.UserWaitUs += to - from;
                figures.UserWaits += began ? 1 : 0;
                break;
            case LeftState::Disk:
                figures.DiskUs += to - from;
                figures.DiskWaits += began ? 1 : 0;
                figures.PageIns += began && stretch.Reason == WaitReason::PageIn ? 1 : 0;
                break;
            default:
                figures.OtherUs += to - from;
                break;
            }
        });
        // For a preempted engine readyFrom equals the stretch's start, so the waiting part above
        // is empty and all of the time lands here.
        Spread(TheBuckets, readyFrom, stretch.To, [&](size_t p, double from, double to) {
            Periods[p].Seen = true;
            Periods[p].ReadyUs += to - from;
            Held.clear();
            Lines.RanOn(stretch.Cpu, from, to, Engine, Held);
            AddHeld(Periods[p].Held, Held);
        });
        if (stretch.To > readyFrom) {
            // An interrupt during ready time delays the engine too, by keeping its processor from
            // whoever would hand it over or from the engine itself.
            Exposed.emplace_back(readyFrom, stretch.To);
        }
    }

    // One step further: the waker's own time off its processor inside the
    // engine's wait, per period; each period keeps the waker held back the
    // longest.
    void FollowWaker(const Stretch& stretch)
    {
        const uint32_t waker = stretch.Waker;
        // The window is the engine's sleep, from its switch-out to its wake-up; what delayed the
        // waker outside it did not prolong this wait.
        const double windowFrom = stretch.From;
        const double windowTo = stretch.WokenAt;
        // A wait spans a period or two: the few periods it touches, in order.
        std::vector<std::pair<size_t, WakerStep>> found;
        std::vector<std::vector<HeldOff>> holders;
        // Returns an index rather than a reference, since both vectors may grow, and adds an entry
        // at the first delay in a period. If the waker was not held back, none is added and no
        // step is kept.
        auto stepOf = [&](size_t p) -> size_t {
            for (size_t i = 0; i < found.size(); ++i) {
                if (found[i].first == p) {
                    return i;
                }
            }
            found.emplace_back(p, WakerStep());
            holders.emplace_back();
            return found.size() - 1;
        };
        const std::vector<Stretch>& wakerOff = Lines.OffStretches(waker);
        auto first = std::upper_bound(wakerOff.begin(), wakerOff.end(), windowFrom,
                                      [](double at, const Stretch& s) { return at < s.To; });
        for (auto it = first; it != wakerOff.end(); ++it) {
            const Stretch& its = *it;
            if (its.From >= windowTo) {
                break;
            }
            const double ready = its.ReadyFrom();
            // Example: the engine sleeps from 100 to 400. A waker preempted from 50 to 150 adds 50
            // us ready; off for the disk at 200, woken at 300 and back at 320, it adds 100 us of
            // disk and 20 us ready, 170 in all. Its sleeps for other reasons add nothing.
            Spread(TheBuckets, std::max(ready, windowFrom), std::min(its.To, windowTo),
                   [&](size_t p, double from, double to) {
                       const size_t i = stepOf(p);
                       found[i].second.ReadyUs += to - from;
                       Held.clear();
                       Lines.RanOn(its.Cpu, from, to, waker, Held);
                       AddHeld(holders[i], Held);
                   });
            if (its.State == LeftState::Disk) {
                Spread(TheBuckets, std::max(its.From, windowFrom), std::min(ready, windowTo),
                       [&](size_t p, double from, double to) { found[stepOf(p)].second.DiskUs += to - from; });
            }
        }
        for (size_t i = 0; i < found.size(); ++i) {
            KeepStep(found[i].first, found[i].second, holders[i], stretch);
        }
    }

    void KeepStep(size_t p, const WakerStep& step, std::vector<HeldOff>& holders, const Stretch& stretch)
    {
        const double delay = step.ReadyUs + step.DiskUs;
        // ChainUs sums the delays of all wakers in the period, while the step kept is the single
        // longest; on a tie the earlier one stays.
        Periods[p].ChainUs += delay;
        WakerStep& best = Steps[p];
        if (!best.Found || delay > best.ReadyUs + best.DiskUs) {
            // Copying the step overwrites the whole entry, so the fields below must be set after
            // it.
            best = step;
            best.Found = true;
            best.Waker = stretch.Waker;
            // Relative to the bucket's start: woken at 5400 in a period from 5000 gives 400. When
            // the wait ends in a later period, this exceeds the length of the current one.
            best.WokenAtUs = stretch.WokenAt - TheBuckets.Spans[p].first;
            // Sorting comes first so that the front holder is the one with the most time.
            Longest(holders);
            best.HasHolder = !holders.empty();
            if (best.HasHolder) {
                best.Holder = holders.front();
            }
        }
    }

    // Interrupt lines count only where they could have held the engine.
    void AddInterrupts()
    {
        // Runs and ready stretches were added separately. Sorted, they form one sequence without
        // overlaps, as the thread is in one state at a time, so the search by end time works.
        std::sort(Exposed.begin(), Exposed.end());
        for (const InterruptLine& line : TheReport.Interrupts) {
            const double from = line.AtUs;
            const double to = line.AtUs + line.Us;
            auto at = std::upper_bound(Exposed.begin(), Exposed.end(), from,
                                       [](double t, const std::pair<double, double>& e) { return t < e.second; });
            for (; at != Exposed.end() && at->first < to; ++at) {
                // An interrupt from 95 to 115 against a run from 100 to 110 counts 10 us; one that
                // falls wholly in the engine's sleep counts nothing.
                const double overlap = std::min(at->second, to) - std::max(at->first, from);
                if (overlap <= 0) {
                    continue;
                }
                if (TheBuckets.ByPeriod) {
                    // The line carries its own period and is charged there whole, even across an
                    // edge; an index beyond the buckets is ignored.
                    if (line.Period < Periods.size()) {
                        Periods[line.Period].InterruptUs += overlap;
                    }
                } else {
                    // A window has no matching period numbers, so the overlap is cut by time
                    // instead.
                    Spread(TheBuckets, std::max(at->first, from), std::min(at->second, to),
                           [&](size_t b, double f, double t) { Periods[b].InterruptUs += t - f; });
                }
            }
        }
    }

    const Report& TheReport;
    const uint32_t Engine;
    const Buckets& TheBuckets;
    Timelines Lines;
    std::vector<EngineSchedule> Periods;
    // Must stay declared after Periods: members are initialised in the order of declaration, and
    // this one takes its size from there.
    std::vector<WakerStep> Steps;
    std::vector<std::pair<double, double>> Exposed;
    std::vector<HeldOff> Held;  // scratch
};

std::vector<EngineSchedule> Chain(const Report& report, uint32_t engine, const Buckets& buckets)
{
    return ChainBuilder(report, engine, buckets).Build();
}

}  // namespace

std::vector<EngineSchedule> ScheduleTimeline(const Report& report, uint32_t engine)
{
    // One entry per period, at the period's own index. The temporary buckets live until the call
    // has returned.
    return Chain(report, engine, PeriodBuckets(report));
}

EngineSchedule ScheduleInWindow(const Report& report, uint32_t thread, double fromUs, double toUs)
{
    Buckets window;
    window.ByPeriod = false;
    // An empty or reversed window gets no span, so there are no figures and the default ones are
    // returned.
    if (toUs > fromUs) {
        window.Spans.emplace_back(fromUs, toUs);
    }
    std::vector<EngineSchedule> figures = Chain(report, thread, window);
    return figures.empty() ? EngineSchedule() : figures.front();
}

}  // namespace inspect
