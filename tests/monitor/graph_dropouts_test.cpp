// The graph's dropouts from the profiler's cycles, as a server gives them:
// 256 frames at 48000 Hz (a period of 5333333 ns), a driver (id 30) and
// followers, with what a sample shows of a node that is still at work.
#include <gtest/gtest.h>

#include <vector>

#include "graph_dropouts.h"

using monitor::GraphDropout;
using monitor::GraphDropoutFinder;
using monitor::NodeTiming;
using monitor::ProfilerCycle;

namespace {

constexpr int64_t Period = 5333333;
constexpr int64_t Base = 1000000000000;  // any monotonic time
constexpr int32_t Finished = 3;
constexpr int32_t Awake = 2;

NodeTiming Node(uint32_t id, int64_t signal, int64_t awake, int64_t finish, int32_t status)
{
    NodeTiming node;
    node.Id = id;
    node.Name = "node-" + std::to_string(id);
    node.SignalNs = signal;
    node.AwakeNs = awake;
    node.FinishNs = finish;
    node.Status = status;
    return node;
}

// Cycle `n` of the driver, its signal at Base + n periods; followers on
// time unless the case says otherwise.
ProfilerCycle Cycle(int64_t n, int32_t xruns, std::vector<NodeTiming> followers)
{
    ProfilerCycle cycle;
    cycle.Counter = n;
    cycle.HaveInfo = cycle.HaveClock = cycle.HaveDriver = true;
    cycle.XrunCount = xruns;
    cycle.RateNum = 1;
    cycle.RateDen = 48000;
    cycle.Duration = 256;
    const int64_t start = Base + n * Period;
    cycle.ClockNs = start;
    cycle.NextNs = start + Period;
    cycle.Driver = Node(30, start, start + 50000, start + 200000, Finished);
    cycle.Driver.Name = "Dummy-Driver";
    cycle.Followers = std::move(followers);
    return cycle;
}

NodeTiming OnTime(uint32_t id, int64_t n)
{
    const int64_t start = Base + n * Period;
    return Node(id, start + 1000, start + 40000, start + 120000, Finished);
}

std::vector<GraphDropout> Feed(const std::vector<ProfilerCycle>& cycles, GraphDropoutFinder& finder)
{
    std::vector<GraphDropout> done;
    for (const ProfilerCycle& cycle : cycles) {
        finder.OnCycle(cycle, done);
    }
    return done;
}

// Quiet cycles after the case's own, so that every dropout completes.
std::vector<ProfilerCycle> WithTail(std::vector<ProfilerCycle> cycles, int32_t xruns)
{
    const int64_t last = cycles.back().Counter;
    for (int64_t n = last + 1; n <= last + 20; ++n) {
        cycles.push_back(Cycle(n, xruns, {OnTime(41, n), OnTime(42, n)}));
    }
    return cycles;
}

struct ExpectedNode {
    uint32_t Node;
    int64_t LateNs;
    bool FinishSeen;
};

struct Expected {
    int32_t Xruns;
    std::vector<ExpectedNode> Late;  // latest first
};

struct FinderCase {
    const char* Name;
    std::vector<ProfilerCycle> Cycles;
    std::vector<Expected> Dropouts;
    uint64_t SamplesOf42;  // pw-top's ERR for node 42
};

std::vector<FinderCase> Cases()
{
    const int64_t c2 = Base + 2 * Period;
    const int64_t c3 = Base + 3 * Period;
    std::vector<FinderCase> cases;
    cases.push_back({"OnTime", WithTail({Cycle(1, 0, {OnTime(41, 1), OnTime(42, 1)})}, 0), {}, 0});
    // Finished 1.2 ms after cycle 2's deadline, and the profiler saw it.
    cases.push_back({"FinishedLate",
                     WithTail({Cycle(1, 0, {OnTime(41, 1), OnTime(42, 1)}),
                               Cycle(2, 0, {OnTime(41, 2), Node(42, c2 + 1000, c2 + 2000, c2 + Period + 1200000,
                                                               Finished)})},
                              0),
                     {{0, {{42, 1200000, true}}}},
                     1});
    // Still awake in two samples (the activation of cycle 2, the finish an
    // older one's); its next activation, in cycle 4, woke 2.7 ms into the
    // cycle: the thread was free again by then. One dropout, counted twice
    // by pw-top.
    const int64_t c4 = Base + 4 * Period;
    cases.push_back({"UnfinishedUntilItsNextActivation",
                     WithTail({Cycle(1, 0, {OnTime(41, 1), OnTime(42, 1)}),
                               Cycle(2, 0, {OnTime(41, 2), Node(42, c2 + 1000, c2 + 30000, c2 - Period, Awake)}),
                               Cycle(3, 0, {OnTime(41, 3), Node(42, c2 + 1000, c2 + 30000, c2 - Period, Awake)}),
                               Cycle(4, 0, {OnTime(41, 4), Node(42, c4 + 1000, c4 + 2700000, c4 + 2710000, Finished)})},
                              0),
                     {{0, {{42, c4 + 2700000 - (c2 + Period), false}}}},
                     2});
    // Its data thread held off its processor: the server triggers it each
    // cycle, the thread wakes for none until cycle 4. One stall.
    const int64_t stale = c2 - Period;
    cases.push_back({"HeldOffAcrossCycles",
                     WithTail({Cycle(1, 0, {OnTime(41, 1), OnTime(42, 1)}),
                               Cycle(2, 0, {OnTime(41, 2), Node(42, c2 + 1000, stale + 40000, stale + 90000, 1)}),
                               Cycle(3, 0, {OnTime(41, 3), Node(42, c3 + 1000, stale + 40000, stale + 90000, 1)}),
                               Cycle(4, 0, {OnTime(41, 4), Node(42, c4 + 1000, c4 + 900000, c4 + 950000, Finished)})},
                              0),
                     {{0, {{42, c4 + 900000 - (c2 + Period), false}}}},
                     2});
    // The driver counts an xrun with every node on time.
    cases.push_back({"DriverXrunOnly",
                     WithTail({Cycle(1, 5, {OnTime(41, 1), OnTime(42, 1)}), Cycle(2, 6, {OnTime(41, 2), OnTime(42, 2)})},
                              6),
                     {{1, {}}},
                     0});
    // The driver's count of a stall whose late node it follows: one dropout.
    cases.push_back({"DriverXrunOfTheLateNodesStall",
                     WithTail({Cycle(1, 0, {OnTime(41, 1), OnTime(42, 1)}),
                               Cycle(2, 0, {OnTime(41, 2), Node(42, c2 + 1000, c2 + 2000, c2 + Period + 500000,
                                                               Finished)}),
                               Cycle(3, 1, {OnTime(41, 3), OnTime(42, 3)})},
                              1),
                     {{1, {{42, 500000, true}}}},
                     1});
    // Two nodes late in one cycle: one dropout, the later node first.
    cases.push_back({"TwoLateNodes",
                     WithTail({Cycle(1, 0, {OnTime(41, 1), OnTime(42, 1)}),
                               Cycle(3, 0, {Node(41, c3 + 1000, c3 + 2000, c3 + Period + 300000, Finished),
                                            Node(42, c3 + 1000, c3 + 2000, c3 + Period + 900000, Finished)})},
                              0),
                     {{0, {{42, 900000, true}, {41, 300000, true}}}},
                     1});
    // A driver's first cycle sets its count; it is no xrun of the monitor's time.
    cases.push_back({"FirstCycleOnlySetsTheCount", WithTail({Cycle(1, 17, {OnTime(41, 1)})}, 17), {}, 0});
    return cases;
}

// Named by its case in the test's name.
void PrintTo(const FinderCase& c, std::ostream* out)
{
    *out << c.Name;
}

class FinderCases : public ::testing::TestWithParam<FinderCase> {};

TEST_P(FinderCases, FindsEachLateActivationOnce)
{
    const FinderCase& c = GetParam();
    GraphDropoutFinder finder;
    const std::vector<GraphDropout> dropouts = Feed(c.Cycles, finder);
    ASSERT_EQ(dropouts.size(), c.Dropouts.size());
    for (size_t i = 0; i < dropouts.size(); ++i) {
        const GraphDropout& dropout = dropouts[i];
        EXPECT_EQ(dropout.DriverId, 30u);
        EXPECT_EQ(dropout.DriverName, "Dummy-Driver");
        EXPECT_EQ(dropout.PeriodNs, Period);
        EXPECT_EQ(dropout.DriverXruns, c.Dropouts[i].Xruns);
        ASSERT_EQ(dropout.Late.size(), c.Dropouts[i].Late.size());
        for (size_t j = 0; j < dropout.Late.size(); ++j) {
            EXPECT_EQ(dropout.Late[j].Id, c.Dropouts[i].Late[j].Node);
            EXPECT_EQ(dropout.Late[j].LateNs, c.Dropouts[i].Late[j].LateNs);
            EXPECT_EQ(dropout.Late[j].FinishSeen, c.Dropouts[i].Late[j].FinishSeen);
            EXPECT_TRUE(dropout.Late[j].Resolved);
        }
    }
    const auto samples = finder.LateSamples().find(42);
    EXPECT_EQ(samples != finder.LateSamples().end() ? samples->second : 0u, c.SamplesOf42);
}

INSTANTIATE_TEST_SUITE_P(Graph, FinderCases, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<FinderCase>& param) { return std::string(param.param.Name); });

// A node that leaves the graph while late: the dropout is given after a
// while, without a finish.
TEST(GraphDropoutFinder, GivesALateNodeThatNeverComesBackAfterAWhile)
{
    const int64_t c2 = Base + 2 * Period;
    std::vector<ProfilerCycle> cycles{Cycle(1, 0, {OnTime(42, 1)}),
                                      Cycle(2, 0, {Node(42, c2 + 1000, c2 + 2000, c2 - Period, Awake)})};
    for (int64_t n = 3; n < 40; ++n) {
        cycles.push_back(Cycle(n, 0, {}));
    }
    GraphDropoutFinder finder;
    const std::vector<GraphDropout> dropouts = Feed(cycles, finder);
    ASSERT_EQ(dropouts.size(), 1u);
    ASSERT_EQ(dropouts[0].Late.size(), 1u);
    EXPECT_FALSE(dropouts[0].Late[0].Resolved);
    EXPECT_EQ(dropouts[0].Cycle, 2);
    EXPECT_EQ(dropouts[0].DeadlineNs, c2 + Period);
}

}  // namespace
