#include "graph_dropouts.h"

#include <algorithm>

namespace monitor {

namespace {

// Cycles to wait for a late node's next activation before the dropout is
// given as it stands (the node may have left the graph).
constexpr int WaitCycles = 16;
// The driver's xruns this many cycles after a late node are the same stall.
constexpr int XrunMergeCycles = 4;

bool Unfinished(const NodeTiming& node)
{
    return node.Status != static_cast<int32_t>(NodeStatus::Finished) || node.FinishNs < node.SignalNs;
}

// The deadline of an activation: one period after its cycle began. A node
// triggered soon after the driver's signal belongs to that cycle; the
// driver's block of a sample taken while the graph was still busy is the
// cycle before, and then the node's own signal is the best start there is.
int64_t CycleStart(const ProfilerCycle& cycle, const NodeTiming& node, int64_t periodNs)
{
    const int64_t driver = cycle.Driver.SignalNs;
    return driver <= node.SignalNs && node.SignalNs - driver < periodNs / 2 ? driver : node.SignalNs;
}

}  // namespace

bool GraphDropoutFinder::Stalled(uint32_t node) const
{
    for (const Open& open : Pending) {
        for (const LateNode& late : open.Dropout.Late) {
            if (late.Id == node && !late.Resolved) {
                return true;
            }
        }
    }
    return false;
}

void GraphDropoutFinder::Finish(Open& open, std::vector<GraphDropout>& done)
{
    std::vector<LateNode>& late = open.Dropout.Late;
    std::stable_sort(late.begin(), late.end(), [](const LateNode& a, const LateNode& b) { return a.LateNs > b.LateNs; });
    done.push_back(std::move(open.Dropout));
}

int32_t GraphDropoutFinder::NewXruns(const ProfilerCycle& cycle, uint32_t driver)
{
    int32_t xruns = 0;
    if (cycle.HaveInfo) {
        const auto known = XrunCounts.find(driver);
        if (known != XrunCounts.end() && cycle.XrunCount > known->second) {
            xruns = cycle.XrunCount - known->second;
        }
        XrunCounts[driver] = cycle.XrunCount;
    }
    return xruns;
}

void GraphDropoutFinder::Resolve(const ProfilerCycle& cycle, uint32_t driver)
{
    for (Open& open : Pending) {
        if (open.Dropout.DriverId != driver) {
            continue;
        }
        ++open.Age;
        for (LateNode& late : open.Dropout.Late) {
            if (late.Resolved) {
                continue;
            }
            for (const NodeTiming& node : cycle.Followers) {
                if (node.Id != late.Id) {
                    continue;
                }
                if (node.SignalNs == late.SignalNs && !Unfinished(node)) {
                    late.FinishNs = node.FinishNs;
                    late.FinishSeen = true;
                    late.Resolved = true;
                } else if (node.SignalNs > late.SignalNs && node.AwakeNs >= node.SignalNs) {
                    // Its thread woke for a later activation: free again.
                    // Until then the server may trigger it again and again
                    // while the thread cannot run: the same stall.
                    late.FinishNs = node.AwakeNs;
                    late.Resolved = true;
                }
                if (late.Resolved) {
                    late.LateNs = std::max<int64_t>(0, late.FinishNs - open.Dropout.DeadlineNs);
                }
            }
        }
    }
}

GraphDropoutFinder::Open GraphDropoutFinder::LateOfCycle(const ProfilerCycle& cycle, uint32_t driver, int64_t periodNs)
{
    Open fresh;
    for (const NodeTiming& node : cycle.Followers) {
        if (node.Id == driver || node.SignalNs == 0 || periodNs == 0) {
            continue;
        }
        const int64_t startNs = CycleStart(cycle, node, periodNs);
        const int64_t deadlineNs = startNs + periodNs;
        const bool unfinished = Unfinished(node);
        if (!unfinished && node.FinishNs <= deadlineNs) {
            continue;
        }
        ++Samples[node.Id];
        const auto seen = LastLateSignal.find(node.Id);
        if ((seen != LastLateSignal.end() && seen->second == node.SignalNs) || Stalled(node.Id)) {
            continue;
        }
        LastLateSignal[node.Id] = node.SignalNs;
        LateNode late;
        late.Id = node.Id;
        late.Name = node.Name;
        late.SignalNs = node.SignalNs;
        if (!unfinished) {
            late.FinishNs = node.FinishNs;
            late.LateNs = node.FinishNs - deadlineNs;
            late.FinishSeen = true;
            late.Resolved = true;
        }
        if (fresh.Dropout.Late.empty() || startNs < fresh.Dropout.StartNs) {
            fresh.Dropout.StartNs = startNs;
            fresh.Dropout.DeadlineNs = deadlineNs;
        }
        fresh.Dropout.Late.push_back(std::move(late));
    }
    return fresh;
}

void GraphDropoutFinder::AddPending(const ProfilerCycle& cycle, uint32_t driver, int64_t periodNs, int32_t xruns,
                                    Open fresh)
{
    if (xruns > 0 && fresh.Dropout.Late.empty()) {
        // The driver's count of a stall whose late node is already known.
        for (Open& open : Pending) {
            if (open.Dropout.DriverId == driver && open.Age <= XrunMergeCycles) {
                open.Dropout.DriverXruns += xruns;
                xruns = 0;
                break;
            }
        }
    }
    if (xruns > 0 || !fresh.Dropout.Late.empty()) {
        GraphDropout& dropout = fresh.Dropout;
        dropout.Cycle = cycle.Counter;
        dropout.DriverId = driver;
        dropout.DriverName = cycle.Driver.Name;
        dropout.PeriodNs = periodNs;
        dropout.DriverXruns = xruns;
        if (dropout.Late.empty()) {
            dropout.StartNs = cycle.Driver.SignalNs;
            dropout.DeadlineNs = periodNs > 0 ? dropout.StartNs + periodNs : 0;
        }
        Pending.push_back(std::move(fresh));
    }
}

void GraphDropoutFinder::FinishDone(std::vector<GraphDropout>& done)
{
    size_t kept = 0;
    for (size_t i = 0; i < Pending.size(); ++i) {
        Open& open = Pending[i];
        const bool complete = std::all_of(open.Dropout.Late.begin(), open.Dropout.Late.end(),
                                          [](const LateNode& late) { return late.Resolved; });
        // Complete, and past the cycles in which the driver may still count it.
        if ((complete && open.Age >= XrunMergeCycles) || open.Age >= WaitCycles) {
            Finish(open, done);
        } else {
            if (kept != i) {
                Pending[kept] = std::move(open);
            }
            ++kept;
        }
    }
    Pending.resize(kept);
}

void GraphDropoutFinder::OnCycle(const ProfilerCycle& cycle, std::vector<GraphDropout>& done)
{
    if (!cycle.HaveDriver) {
        return;
    }
    const uint32_t driver = cycle.Driver.Id;
    const int64_t periodNs = cycle.PeriodNs();
    const int32_t xruns = NewXruns(cycle, driver);
    Resolve(cycle, driver);
    AddPending(cycle, driver, periodNs, xruns, LateOfCycle(cycle, driver, periodNs));
    FinishDone(done);
}

}  // namespace monitor
