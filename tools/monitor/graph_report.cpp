// The PipeWire graph's dropouts as the monitor prints them, and the verdict
// on each: the late node, its process, its data thread, and what the
// report says held that thread.
#include <time.h>

#include <cstdio>
#include <deque>
#include <unordered_map>

#include "data_thread.h"
#include "graph_watch.h"
#include "late_node_verdict.h"
#include "pipewire_link.h"
#include "process_callback.h"
#include "verdict.h"

namespace monitor {

namespace {

// Dropouts kept for the verdict of the report they fall in.
constexpr size_t KeptDropouts = 256;
constexpr double LookSeconds = 0.5;

// Turns a monotonic stamp into local time by taking its age from the present wall clock, so the
// stamp must come from the same clock as MonotonicNs. Age and present time are both cut to whole
// seconds, which makes the result good to about a second.
std::string WallClock(int64_t monotonicNs)
{
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    const int64_t ago = static_cast<int64_t>(MonotonicNs()) - monotonicNs;
    time_t seconds = wall.tv_sec - static_cast<time_t>(ago / 1000000000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[16];
    std::strftime(text, sizeof(text), "%H:%M:%S", &local);
    return text;
}

std::string Ms(int64_t ns)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f ms", static_cast<double>(ns) / 1e6);
    return text;
}

// The lookup happens when the text is built, and the thread may have ended by then;
// DescribeEndedThread covers that case.
std::string DescribeTid(uint32_t tid)
{
    ThreadFacts facts;
    return LookUpThread(static_cast<int>(tid), facts) ? DescribeThread(facts) : DescribeEndedThread(static_cast<int>(tid));
}

// Poll takes new dropouts from the link, prints them and keeps them; ReportLines later matches the
// kept ones against a parsed report, and Summary prints the totals. Poll and ReportLines share
// Kept and Threads, so a process seen in Poll can still be explained after it has ended.
class PipeWireGraph : public GraphWatch {
public:
    explicit PipeWireGraph(PipeWireLink& link) : Link(link), StartedNs(MonotonicNs()) {}

    uint64_t Poll() override;
    std::vector<std::string> ReportLines(const ReportVerdict& verdict) override;
    void Summary() override;

private:
    std::string Headline(const NamedGraphDropout& named, bool withTime) const;
    const DataThread& DataThreadOf(int pid, int64_t periodNs);

    PipeWireLink& Link;
    uint64_t StartedNs;
    uint64_t Count = 0;
    // Oldest first. ReportLines does not remove entries, so the same dropout may be tried against
    // several reports.
    std::deque<NamedGraphDropout> Kept;
    std::unordered_map<int, DataThread> Threads;  // by pid, found once
};

// Relies on named.Nodes running parallel to Dropout.Late: index i in both is the same node.
std::string PipeWireGraph::Headline(const NamedGraphDropout& named, bool withTime) const
{
    const GraphDropout& dropout = named.Dropout;
    std::string text = "cycle " + std::to_string(dropout.Cycle) + " of '" + dropout.DriverName + "'" +
                       (withTime ? " at " + WallClock(dropout.StartNs) : std::string());
    if (dropout.Late.empty()) {
        return text + ": the driver counted " + std::to_string(dropout.DriverXruns) +
               " xrun(s); no node finished late in the profile";
    }
    for (size_t i = 0; i < dropout.Late.size(); ++i) {
        const LateNode& late = dropout.Late[i];
        text += i == 0 ? ": " : "; ";
        text += DescribeNode(named.Nodes[i]);
        // Tested first because LateNs was never worked out for such a node and would print as 0.0
        // ms.
        if (!late.Resolved) {
            text += " had not finished by the next cycle";
        } else if (late.FinishSeen) {
            text += " finished " + Ms(late.LateNs) + " late";
        } else {
            // The finish itself was not seen, only the later wake-up, so the figure is an upper
            // bound.
            text += " finished up to " + Ms(late.LateNs) + " late (its data thread woke for the next cycle then)";
        }
    }
    if (dropout.DriverXruns > 0) {
        text += "; the driver counted " + std::to_string(dropout.DriverXruns) + " xrun(s)";
    }
    return text;
}

// A thread once found is kept for its pid, while a failed search is repeated at the next call. The
// reference points into Threads, whose entries are never erased.
const DataThread& PipeWireGraph::DataThreadOf(int pid, int64_t periodNs)
{
    auto found = Threads.find(pid);
    if (found == Threads.end() || !found->second.Found) {
        // Cycles per second, the rate handed to the search: a period of 20,000,000 ns gives 50. An
        // unknown period gives 0 rather than a division by zero.
        const double cycles = periodNs > 0 ? 1e9 / static_cast<double>(periodNs) : 0;
        found = Threads.insert_or_assign(pid, FindDataThread(pid, cycles, LookSeconds)).first;
    }
    return found->second;
}

// Returns the start of the first dropout taken in this call, or 0 when there was none. Later
// dropouts of the same batch are printed and kept but do not change the result.
uint64_t PipeWireGraph::Poll()
{
    uint64_t first = 0;
    for (NamedGraphDropout& named : Link.TakeDropouts()) {
        ++Count;
        first = first != 0 ? first : static_cast<uint64_t>(named.Dropout.StartNs);
        std::printf("%s graph dropout %llu: %s\n", WallClock(named.Dropout.StartNs).c_str(),
                    static_cast<unsigned long long>(Count), Headline(named, false).c_str());
        // Its data thread while the process still runs.
        for (const NodeFacts& node : named.Nodes) {
            if (node.Pid != 0) {
                // Called for its effect on Threads; the result is not needed until ReportLines
                // asks for the same pid.
                DataThreadOf(node.Pid, named.Dropout.PeriodNs);
            }
        }
        if (Kept.size() == KeptDropouts) {
            Kept.pop_front();
        }
        // The move comes last because the headline and the thread search above still read the
        // entry.
        Kept.push_back(std::move(named));
    }
    if (first != 0) {
        std::fflush(stdout);
    }
    return first;
}

// Gives at most one line for each late node of each kept dropout, and none for a dropout that has
// only driver xruns. Without a parsed report there is nothing to match, so the list is empty.
std::vector<std::string> PipeWireGraph::ReportLines(const ReportVerdict& verdict)
{
    std::vector<std::string> lines;
    if (!verdict.Parsed) {
        return lines;
    }
    for (const NamedGraphDropout& named : Kept) {
        const GraphDropout& dropout = named.Dropout;
        for (size_t i = 0; i < dropout.Late.size(); ++i) {
            const LateNode& late = dropout.Late[i];
            const NodeFacts& node = named.Nodes[i];
            const uint64_t from = static_cast<uint64_t>(late.SignalNs);
            // A node whose finish never showed gets a window up to one period past the deadline.
            // With a cycle starting at 0 and a period of 20 ms, the deadline is 20 ms and the
            // window ends at 40 ms.
            const uint64_t to = static_cast<uint64_t>(late.Resolved ? late.FinishNs : dropout.DeadlineNs + dropout.PeriodNs);
            std::string line = "graph: " + Headline(named, true);
            if (node.Pid == 0) {
                lines.push_back(line + "; its process is not known");
                continue;
            }
            const DataThread& thread = DataThreadOf(node.Pid, dropout.PeriodNs);
            if (!thread.Found) {
                lines.push_back(line + "; its data thread was not found in pid " + std::to_string(node.Pid));
                continue;
            }
            const ThreadInWindow seen =
                ExplainThreadInWindow(*verdict.Parsed, static_cast<uint32_t>(thread.Facts.Tid), from, to);
            if (!seen.InReport) {
                continue;  // another report's
            }
            char figures[160];
            const double activationMs = static_cast<double>(to - from) / 1e6;
            // The 0.8 splits waiting from working. In an activation of 30 ms the limit is 24 ms: a
            // thread that ran 10 ms was mostly kept waiting and its chain is given, while one that
            // ran 25 ms goes on to the own-work case below.
            if (seen.Chained && seen.RunMs < 0.8 * activationMs && !seen.Chain.empty()) {
                // The chain speaks of the late activation itself.
                lines.push_back(line + "; its data thread tid " + std::to_string(thread.Facts.Tid) + " " + seen.Chain +
                                " (periods " + std::to_string(seen.FirstPeriod) + " to " +
                                std::to_string(seen.LastPeriod) + "; the data thread " + thread.How + ")");
                continue;
            }
            line += "; its data thread tid " + std::to_string(thread.Facts.Tid) + " (" + thread.How + ")";
            // The report covers the time but has no figures for this thread, so the line ends here
            // instead of printing zeros as if they were measured.
            if (!seen.Seen) {
                lines.push_back(line + ": the report's periods " + std::to_string(seen.FirstPeriod) + " to " +
                                std::to_string(seen.LastPeriod) + " do not show where it was");
                continue;
            }
            // The buffer is used again below, so each text is appended to the line before the next
            // one is written.
            std::snprintf(figures, sizeof(figures), " ran %.1f ms and was off its processor %.1f ms in %s %u to %u",
                          seen.RunMs, seen.OffMs, seen.Chained ? "its late activation, periods" : "periods",
                          seen.FirstPeriod, seen.LastPeriod);
            line += figures;
            // The periods' figures span more than the late activation: a
            // thread that ran for most of the activation did its own work
            // late, whoever ran on its processor after it slept again.
            if (seen.RunMs >= 0.8 * activationMs) {
                std::snprintf(figures, sizeof(figures), ": the node's own work (%.1f ms of its %.1f ms)", seen.RunMs,
                              activationMs);
                line += figures;
            } else if (!seen.Held.empty()) {
                // Only the first entry of Held is named; the emptiness test above is what permits
                // front().
                std::snprintf(figures, sizeof(figures), " held its processor %.1f ms", seen.Held.front().second);
                line += "; " + DescribeTid(seen.Held.front().first) + figures;
            }
            lines.push_back(line);
        }
    }
    return lines;
}

// Takes one copy of the link's figures, so the totals and the counts by node come from the same
// moment. The names are looked up separately, and a node that has since left may show only its id.
void PipeWireGraph::Summary()
{
    const ProfilerFigures figures = Link.Figures();
    const double seconds = static_cast<double>(MonotonicNs() - StartedNs) / 1e9;
    std::printf("kestov-monitor: the graph: %llu cycles profiled, %llu dropouts",
                static_cast<unsigned long long>(figures.Cycles), static_cast<unsigned long long>(figures.Dropouts));
    for (const auto& [node, count] : figures.LateByNode) {
        const auto samples = figures.LateSamples.find(node);
        std::printf("; %s late in %llu (in %llu profiler samples, as pw-top's ERR counts)",
                    DescribeNode(Link.Facts(node)).c_str(), static_cast<unsigned long long>(count),
                    static_cast<unsigned long long>(samples != figures.LateSamples.end() ? samples->second : 0));
    }
    std::printf("\n");
    // A negative CPU time is taken as not measured and the line is left out. Otherwise 0.6 s of
    // CPU in 60 s prints as 1.00%.
    if (figures.LoopCpuSeconds >= 0 && seconds > 0) {
        std::printf("kestov-monitor: reading the profiler took %.3f s of CPU in %.1f s: %.2f%% of one processor\n",
                    figures.LoopCpuSeconds, seconds, 100 * figures.LoopCpuSeconds / seconds);
    }
    std::fflush(stdout);
}

}  // namespace

// The watch keeps a reference to the link, so the link must outlive it.
std::unique_ptr<GraphWatch> WatchPipeWireGraph(PipeWireLink& link)
{
    return std::make_unique<PipeWireGraph>(link);
}

}  // namespace monitor
