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

// Each thread's periods and time, and the edges at which "Threads
// running" lists it.
std::unordered_map<uint32_t, Tally> TallyThreads(const Report& report)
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
    return tallies;
}

// At each edge after a period with switch lines, a vote for the running
// thread switched in last; the edges counted into `edges`. Returns the votes.
size_t VoteAtEdges(const Report& report, std::unordered_map<uint32_t, Tally>& tallies, size_t& edges)
{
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
        ++edges;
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
    return votes;
}

// The best of the threads the host named (`named`), or of all, into
// `choice`; false when none of them marks the edges.
bool PickEngine(const Report& report, const std::unordered_map<uint32_t, Tally>& tallies, bool named, size_t votes,
                EngineChoice& choice)
{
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
        return false;
    }
    choice.Found = true;
    choice.Thread = best;
    choice.LatestAt = bestTally.LatestAt;
    choice.ListedAt = bestTally.ListedAt;
    choice.Basis = named ? EngineBasis::NamedByHost
                         : bestTally.LatestAt > 0 ? EngineBasis::LatestAtEdges : EngineBasis::ListedAtEdges;
    return true;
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

// The engine's runs and its stretches off its processor, in the order of the
// switch lines: each stretch off it, then the threads that held its
// processor meanwhile and the waits between them.
class EngineSpans {
public:
    EngineSpans(const Report& report, uint32_t engine)
        : Lines(report.Switches),
          Periods(report.Periods),
          Engine(engine),
          Links(LinkRuns(report.Switches)),
          DataEnd(report.Periods.back().StartUs + report.Periods.back().Us)
    {
    }

    std::vector<Span> Build()
    {
        for (size_t i = 0; i < Lines.size(); ++i) {
            const SwitchLine& line = Lines[i];
            if (line.New == Engine && line.Old != Engine) {
                SwitchedIn(i);
            } else if (line.Old == Engine && line.New != Engine) {
                SwitchedOut(i);
            }
        }
        return std::move(Spans);
    }

private:
    using Holder = std::pair<size_t, Span>;  // by the switch that began the run

    double TimeOf(size_t i) const { return i == None ? DataEnd : Lines[i].AtUs; }

    void SwitchedIn(size_t i)
    {
        const SwitchLine& line = Lines[i];
        // A second switch-in inside a run (a lost switch-out) adds nothing.
        if (!SeenEngine || line.AtUs >= RunUntil) {
            RunUntil = TimeOf(Links.End[i]);
            Spans.push_back({Span::Run, Engine, line.AtUs, RunUntil});
        }
        SeenEngine = true;
    }

    void SwitchedOut(size_t i)
    {
        const SwitchLine& line = Lines[i];
        // Before the engine's first switch-in line it ran from its period's start.
        if (!SeenEngine) {
            SeenEngine = true;
            if (line.Period < Periods.size()) {
                Spans.push_back({Span::Run, Engine, Periods[line.Period].StartUs, line.AtUs});
            }
        }
        // Off its processor from here to its next switch-in.
        size_t back = i + 1;
        while (back < Lines.size() && Lines[back].New != Engine) {
            ++back;
        }
        if (back == Lines.size()) {
            Spans.push_back({Span::Off, Engine, line.AtUs, DataEnd});
            return;
        }
        const double from = line.AtUs;
        const double to = Lines[back].AtUs;
        Spans.push_back({Span::Off, Engine, from, to});
        Held.clear();
        if (!Preempted(back)) {
            FindHolders(i, back, from, to);
        }
        AddHoldersAndWaits(from, to, line.New == IdleThread);
    }

    // The thread that the engine took its processor back from was
    // preempted when it stayed ready: it gets a processor again as soon
    // as the engine leaves (or sooner elsewhere), where a thread that
    // gave the processor up waits for its own wake-up.
    bool Preempted(size_t back) const
    {
        const uint32_t returnedFrom = Lines[back].Old;
        const size_t nextOut = Links.End[back];
        const size_t nextIn = Links.NextIn[back];
        return returnedFrom != IdleThread && nextOut != None && nextIn != None &&
               Lines[nextIn].AtUs <= Lines[nextOut].AtUs + ReadyAgainUs;
    }

    // The runs on the engine's processor between the switch-out `out` and
    // the switch-in `back`: forward from the switch-out, then back from the
    // switch-in.
    void FindHolders(size_t out, size_t back, double from, double to)
    {
        for (size_t run = out;
             run != None && Lines[run].New != IdleThread && Lines[run].New != Engine && Lines[run].AtUs < to;
             run = Links.End[run]) {
            Span span{Span::Held, Lines[run].New, Lines[run].AtUs, std::min(TimeOf(Links.End[run]), to)};
            Held.emplace_back(run, span);
        }
        for (size_t end = back; Lines[end].Old != IdleThread && Lines[end].Old != Engine;) {
            const size_t start = Links.Start[end];
            const double runFrom = start == None ? from : std::max(Lines[start].AtUs, from);
            const bool known = std::any_of(Held.begin(), Held.end(),
                                           [&](const Holder& h) { return h.first == start && start != None; });
            if (!known) {
                Held.emplace_back(start, Span{Span::Held, Lines[end].Old, runFrom, Lines[end].AtUs});
            }
            if (start == None || Lines[start].AtUs <= from) {
                break;
            }
            end = start;
        }
    }

    // The holders in time order; what no holder covers is the engine's own
    // wait.
    void AddHoldersAndWaits(double from, double to, bool idle)
    {
        std::sort(Held.begin(), Held.end(),
                  [](const Holder& a, const Holder& b) { return a.second.From < b.second.From; });
        double cursor = from;
        for (const Holder& h : Held) {
            Spans.push_back(h.second);
            if (h.second.From > cursor) {
                Spans.push_back({Span::Wait, Engine, cursor, h.second.From, true});
            }
            cursor = std::max(cursor, h.second.To);
        }
        if (to > cursor) {
            Spans.push_back({Span::Wait, Engine, cursor, to, Held.empty() ? idle : true});
        }
    }

    const std::vector<SwitchLine>& Lines;
    const std::vector<Period>& Periods;
    const uint32_t Engine;
    const RunLinks Links;
    const double DataEnd;
    std::vector<Span> Spans;
    std::vector<Holder> Held;
    bool SeenEngine = false;
    double RunUntil = 0;
};

// A span's overlap with one period into that period's figures.
void AddToPeriod(const Span& span, double overlap, double periodStart, EnginePeriod& figures)
{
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
            figures.WaitFromUs = std::max(span.From, periodStart) - periodStart;
            figures.WaitIdle = span.Idle;
        }
        break;
    }
}

// Each span into the periods it overlaps.
void SpreadSpans(const Report& report, const std::vector<Span>& spans, std::vector<EnginePeriod>& periods)
{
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
            if (overlap > 0) {
                AddToPeriod(span, overlap, start, periods[p]);
            }
        }
    }
}

}  // namespace

EngineChoice ChooseEngineThread(const Report& report)
{
    std::unordered_map<uint32_t, Tally> tallies = TallyThreads(report);
    EngineChoice choice;
    const size_t votes = VoteAtEdges(report, tallies, choice.Edges);
    // The host's names first: the host names the thread that marks the
    // edges; without one, the best of all threads.
    for (const bool named : {true, false}) {
        if (PickEngine(report, tallies, named, votes, choice)) {
            return choice;
        }
    }
    return choice;
}

std::vector<EnginePeriod> EngineTimeline(const Report& report, uint32_t engine)
{
    std::vector<EnginePeriod> periods(report.Periods.size());
    if (periods.empty()) {
        return periods;
    }
    const std::vector<Span> spans = EngineSpans(report, engine).Build();
    SpreadSpans(report, spans, periods);
    for (EnginePeriod& figures : periods) {
        std::sort(figures.Held.begin(), figures.Held.end(), [](const HeldTime& a, const HeldTime& b) {
            return a.Us != b.Us ? a.Us > b.Us : a.Thread < b.Thread;
        });
    }
    return periods;
}

}  // namespace inspect
