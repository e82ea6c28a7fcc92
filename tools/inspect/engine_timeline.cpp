#include "engine_timeline.h"

#include <algorithm>
#include <unordered_map>

namespace inspect {

namespace {

constexpr uint32_t IdleThread = 0;
constexpr size_t None = static_cast<size_t>(-1);
// How soon after the engine leaves its processor a thread that it preempted
// runs again: at once on that processor, or sooner on another.
constexpr double ReadyAgainUs = 500;

struct Tally {
    size_t LatestAt = 0;
    size_t ListedAt = 0;
    size_t Periods = 0;
    double Us = 0;
};

// Better engine candidate: switched in last before more edges, then listed
// at more, then in more periods, then longer, then the lower id.
bool Better(uint32_t thread, const Tally& tally, uint32_t best, const Tally& bestTally)
{
    if (tally.LatestAt != bestTally.LatestAt) {
        return tally.LatestAt > bestTally.LatestAt;
    }
    if (tally.ListedAt != bestTally.ListedAt) {
        return tally.ListedAt > bestTally.ListedAt;
    }
    if (tally.Periods != bestTally.Periods) {
        return tally.Periods > bestTally.Periods;
    }
    if (tally.Us != bestTally.Us) {
        return tally.Us > bestTally.Us;
    }
    return thread < best;
}

// Where each run that a switch line begins ends, and where each run that it
// ends began (None where the report does not show it).
struct RunLinks {
    std::vector<size_t> End;     // by the switch that switched the thread in
    std::vector<size_t> Start;   // by the switch that switched the thread out
    std::vector<size_t> NextIn;  // by the switch that switched the thread out: its next switch-in
};

RunLinks LinkRuns(const std::vector<SwitchLine>& switches)
{
    RunLinks links;
    links.End.assign(switches.size(), None);
    links.Start.assign(switches.size(), None);
    std::unordered_map<uint32_t, size_t> open;
    for (size_t i = 0; i < switches.size(); ++i) {
        const SwitchLine& line = switches[i];
        if (line.Old != IdleThread) {
            const auto found = open.find(line.Old);
            if (found != open.end()) {
                links.Start[i] = found->second;
                links.End[found->second] = i;
                open.erase(found);
            }
        }
        if (line.New != IdleThread) {
            open.emplace(line.New, i);  // a second switch-in without a switch-out keeps the first
        }
    }
    links.NextIn.assign(switches.size(), None);
    std::unordered_map<uint32_t, size_t> next;
    for (size_t i = switches.size(); i-- > 0;) {
        const SwitchLine& line = switches[i];
        if (line.Old != IdleThread) {
            const auto found = next.find(line.Old);
            links.NextIn[i] = found == next.end() ? None : found->second;
        }
        if (line.New != IdleThread) {
            next[line.New] = i;
        }
    }
    return links;
}

struct Span {
    enum Kind : uint8_t { Run, Off, Held, Wait } What = Run;
    uint32_t Thread = 0;
    double From = 0;
    double To = 0;
    bool Idle = true;
};

}  // namespace

EngineChoice ChooseEngineThread(const Report& report)
{
    std::unordered_map<uint32_t, Tally> tallies;
    for (const uint32_t thread : report.Running) {
        ++tallies[thread].ListedAt;
    }
    for (const Period& period : report.Periods) {
        for (uint32_t i = 0; i < period.ThreadCount; ++i) {
            const ThreadTime& time = report.Threads[period.FirstThread + i];
            Tally& tally = tallies[time.Thread];
            ++tally.Periods;
            tally.Us += time.Us;
        }
    }

    // At each edge, the running thread switched in last.
    EngineChoice choice;
    std::unordered_map<uint32_t, double> open;
    size_t votes = 0;
    size_t next = 0;
    const std::vector<SwitchLine>& switches = report.Switches;
    for (uint32_t index = 0; index < report.Periods.size(); ++index) {
        const Period& period = report.Periods[index];
        while (next < switches.size() && switches[next].Period <= index) {
            const SwitchLine& line = switches[next++];
            open.erase(line.Old);
            if (line.New != IdleThread) {
                open.emplace(line.New, line.AtUs);
            }
        }
        if (period.SwitchLines == 0) {
            continue;
        }
        ++choice.Edges;
        bool any = false;
        uint32_t latest = 0;
        double latestAt = 0;
        for (const auto& run : open) {
            if (!any || run.second > latestAt || (run.second == latestAt && run.first < latest)) {
                any = true;
                latest = run.first;
                latestAt = run.second;
            }
        }
        if (any) {
            ++tallies[latest].LatestAt;
            ++votes;
        }
    }

    // The host's names first: the host names the thread that marks the
    // edges; without one, the best of all threads.
    for (const bool named : {true, false}) {
        bool found = false;
        uint32_t best = 0;
        Tally bestTally;
        for (const auto& entry : tallies) {
            const uint32_t thread = entry.first;
            if (thread == IdleThread || (named && report.ThreadNames.count(thread) == 0)) {
                continue;
            }
            if (!found || Better(thread, entry.second, best, bestTally)) {
                found = true;
                best = thread;
                bestTally = entry.second;
            }
        }
        // A thread the host named that is never the one switched in last
        // before an edge (a control thread, say) does not mark them.
        if (!found || (named && bestTally.LatestAt == 0 && votes > 0) ||
            (!named && bestTally.LatestAt == 0 && bestTally.ListedAt == 0)) {
            continue;
        }
        choice.Found = true;
        choice.Thread = best;
        choice.LatestAt = bestTally.LatestAt;
        choice.ListedAt = bestTally.ListedAt;
        choice.Basis = named ? EngineBasis::NamedByHost
                             : bestTally.LatestAt > 0 ? EngineBasis::LatestAtEdges : EngineBasis::ListedAtEdges;
        return choice;
    }
    return choice;
}

std::vector<EnginePeriod> EngineTimeline(const Report& report, uint32_t engine)
{
    const std::vector<SwitchLine>& switches = report.Switches;
    std::vector<EnginePeriod> periods(report.Periods.size());
    if (periods.empty()) {
        return periods;
    }
    const RunLinks links = LinkRuns(switches);
    const double dataEnd = report.Periods.back().StartUs + report.Periods.back().Us;
    auto timeOf = [&](size_t i) { return i == None ? dataEnd : switches[i].AtUs; };

    std::vector<Span> spans;
    std::vector<std::pair<size_t, Span>> held;  // by the switch that began the run
    bool seenEngine = false;
    double runUntil = 0;
    for (size_t i = 0; i < switches.size(); ++i) {
        const SwitchLine& line = switches[i];
        if (line.New == engine && line.Old != engine) {
            // A second switch-in inside a run (a lost switch-out) adds nothing.
            if (!seenEngine || line.AtUs >= runUntil) {
                runUntil = timeOf(links.End[i]);
                spans.push_back({Span::Run, engine, line.AtUs, runUntil});
            }
            seenEngine = true;
            continue;
        }
        if (line.Old != engine || line.New == engine) {
            continue;
        }
        // Before the engine's first switch-in line it ran from its period's start.
        if (!seenEngine) {
            seenEngine = true;
            if (line.Period < report.Periods.size()) {
                spans.push_back({Span::Run, engine, report.Periods[line.Period].StartUs, line.AtUs});
            }
        }
        // Off its processor from here to its next switch-in.
        size_t back = i + 1;
        while (back < switches.size() && switches[back].New != engine) {
            ++back;
        }
        if (back == switches.size()) {
            spans.push_back({Span::Off, engine, line.AtUs, dataEnd});
            continue;
        }
        const double from = line.AtUs;
        const double to = switches[back].AtUs;
        spans.push_back({Span::Off, engine, from, to});
        // The thread that the engine took its processor back from was
        // preempted when it stayed ready: it gets a processor again as soon
        // as the engine leaves (or sooner elsewhere), where a thread that
        // gave the processor up waits for its own wake-up.
        const uint32_t returnedFrom = switches[back].Old;
        const size_t nextOut = links.End[back];
        const size_t nextIn = links.NextIn[back];
        const bool preempted = returnedFrom != IdleThread && nextOut != None && nextIn != None &&
                               switches[nextIn].AtUs <= switches[nextOut].AtUs + ReadyAgainUs;
        held.clear();
        if (!preempted) {
            // Forward from the switch-out, then back from the switch-in.
            for (size_t run = i; run != None && switches[run].New != IdleThread && switches[run].New != engine &&
                                 switches[run].AtUs < to;
                 run = links.End[run]) {
                Span span{Span::Held, switches[run].New, switches[run].AtUs, std::min(timeOf(links.End[run]), to)};
                held.emplace_back(run, span);
            }
            for (size_t end = back; switches[end].Old != IdleThread && switches[end].Old != engine;) {
                const size_t start = links.Start[end];
                const double runFrom = start == None ? from : std::max(switches[start].AtUs, from);
                const bool known = std::any_of(held.begin(), held.end(),
                                               [&](const std::pair<size_t, Span>& h) { return h.first == start && start != None; });
                if (!known) {
                    held.emplace_back(start, Span{Span::Held, switches[end].Old, runFrom, switches[end].AtUs});
                }
                if (start == None || switches[start].AtUs <= from) {
                    break;
                }
                end = start;
            }
        }
        // What no holder covers is the engine's own wait.
        std::sort(held.begin(), held.end(),
                  [](const std::pair<size_t, Span>& a, const std::pair<size_t, Span>& b) { return a.second.From < b.second.From; });
        double cursor = from;
        const bool idle = line.New == IdleThread;
        for (const auto& h : held) {
            spans.push_back(h.second);
            if (h.second.From > cursor) {
                spans.push_back({Span::Wait, engine, cursor, h.second.From, true});
            }
            cursor = std::max(cursor, h.second.To);
        }
        if (to > cursor) {
            spans.push_back({Span::Wait, engine, cursor, to, held.empty() ? idle : true});
        }
    }

    // Each span into the periods it overlaps.
    std::vector<double> starts(report.Periods.size());
    for (size_t p = 0; p < starts.size(); ++p) {
        starts[p] = report.Periods[p].StartUs;
    }
    for (const Span& span : spans) {
        if (span.To <= span.From) {
            continue;
        }
        auto first = std::upper_bound(starts.begin(), starts.end(), span.From);
        size_t p = first == starts.begin() ? 0 : static_cast<size_t>(first - starts.begin()) - 1;
        for (; p < periods.size(); ++p) {
            const Period& period = report.Periods[p];
            const double start = period.StartUs;
            const double end = start + period.Us;
            if (start > span.To) {
                break;
            }
            const double overlap = std::min(span.To, end) - std::max(span.From, start);
            if (overlap <= 0) {
                continue;
            }
            EnginePeriod& figures = periods[p];
            figures.Seen = true;
            switch (span.What) {
            case Span::Run:
                figures.RunUs += overlap;
                break;
            case Span::Off:
                figures.OffUs += overlap;
                break;
            case Span::Held: {
                auto found = std::find_if(figures.Held.begin(), figures.Held.end(),
                                          [&](const HeldTime& h) { return h.Thread == span.Thread; });
                if (found == figures.Held.end()) {
                    figures.Held.push_back({span.Thread, overlap});
                } else {
                    found->Us += overlap;
                }
                break;
            }
            case Span::Wait:
                if (overlap > figures.WaitUs) {
                    figures.WaitUs = overlap;
                    figures.WaitFromUs = std::max(span.From, start) - start;
                    figures.WaitIdle = span.Idle;
                }
                break;
            }
        }
    }
    for (EnginePeriod& figures : periods) {
        std::sort(figures.Held.begin(), figures.Held.end(), [](const HeldTime& a, const HeldTime& b) {
            return a.Us != b.Us ? a.Us > b.Us : a.Thread < b.Thread;
        });
    }
    return periods;
}

}  // namespace inspect
