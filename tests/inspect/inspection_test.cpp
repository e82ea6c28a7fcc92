// The verdict, the drivers by blame, the causes of late periods and the deck
// split, on reports written by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "inspection.h"
#include "report_text.h"
#include "statistics.h"

namespace inspect {
namespace {

using inspect_test::Crlf;
using inspect_test::Header;
using inspect_test::SessionReport;

TEST(Statistics, MedianAndNearestRank)
{
    EXPECT_EQ(Median({}), 0);
    EXPECT_EQ(Median({7}), 7);
    EXPECT_EQ(Median({9, 1, 5}), 5);
    EXPECT_EQ(Median({4, 1, 3, 2}), 2.5);

    std::vector<double> hundred;
    for (int i = 1; i <= 100; ++i) {
        hundred.push_back(i);
    }
    EXPECT_EQ(NearestRank(hundred, 0.99), 99);
    EXPECT_EQ(NearestRank(hundred, 0.95), 95);
    EXPECT_EQ(NearestRank({3, 8}, 0.99), 8);
    EXPECT_EQ(NearestRank({}, 0.99), 0);

    // A driver that ran in one period of three is usually 10 at the 95th
    // percentile (rank 3 of 3), but 0 over forty periods (rank 38, a zero).
    EXPECT_EQ(NearestRankWithZeros({10}, 3, 0.95), 10);
    EXPECT_EQ(NearestRankWithZeros({10}, 40, 0.95), 0);
    EXPECT_EQ(NearestRankWithZeros({5, 10, 20}, 40, 0.95), 5);  // rank 38: the first after 37 zeros
    EXPECT_EQ(NearestRankWithZeros({}, 0, 0.95), 0);
}

class Session : public ::testing::Test {
protected:
    Inspection InspectWith(double tolerance) const
    {
        InspectOptions options;
        options.TolerancePercent = tolerance;
        return Inspect(Read, options);
    }
    const Report Read = ReadReport(SessionReport());
};

TEST_F(Session, Verdict)
{
    const Inspection inspection = InspectWith(10);
    const Verdict& verdict = inspection.Summary;
    EXPECT_EQ(verdict.Periods, 6u);
    EXPECT_EQ(verdict.NominalUs, 1025);  // (1000 + 1050) / 2
    EXPECT_DOUBLE_EQ(verdict.LateThresholdUs, 1127.5);
    EXPECT_EQ(verdict.Late, 2u);
    EXPECT_EQ(verdict.EngineErrors, 1u);
    EXPECT_EQ(verdict.Flagged, 3u);
    ASSERT_TRUE(verdict.HasWorst);
    EXPECT_EQ(verdict.Worst, 2u);
    EXPECT_DOUBLE_EQ(verdict.TicksPerUs, 10);
    EXPECT_EQ(verdict.InterruptUs, 1111);
    EXPECT_EQ(inspection.Late, (std::vector<uint8_t>{0, 0, 1, 0, 0, 1}));
    EXPECT_EQ(inspection.Flagged, (std::vector<uint8_t>{0, 0, 1, 0, 1, 1}));
}

TEST_F(Session, ToleranceSetsWhichPeriodsAreLate)
{
    struct Case {
        double Tolerance;
        size_t Late;
        size_t Flagged;
    };
    // Lengths 1000, 1000, 1500, 1000, 1050 (engine error), 1250; nominal 1025.
    const Case cases[] = {{0, 3, 3}, {10, 2, 3}, {22, 1, 2}, {50, 0, 1}};
    for (const Case& c : cases) {
        const Inspection inspection = InspectWith(c.Tolerance);
        EXPECT_EQ(inspection.Summary.Late, c.Late) << c.Tolerance;
        EXPECT_EQ(inspection.Summary.Flagged, c.Flagged) << c.Tolerance;
        EXPECT_EQ(inspection.LatePeriods.size(), c.Flagged) << c.Tolerance;
    }
}

TEST_F(Session, CausesOfTheLatePeriods)
{
    const Inspection inspection = InspectWith(10);
    ASSERT_TRUE(inspection.HasEngineThread);
    EXPECT_EQ(inspection.EngineThread, 0x0a2cu);
    ASSERT_EQ(inspection.LatePeriods.size(), 3u);

    // Period 3: 475 us over; interrupts 475 us against a usual 88.
    const LatePeriod& third = inspection.LatePeriods[0];
    EXPECT_EQ(third.Period, 2u);
    EXPECT_EQ(third.OverUs, 475);
    EXPECT_EQ(third.UsualInterruptUs, 88);
    EXPECT_EQ(third.Why, Cause::Interrupts);
    // Mixer ran 1400 us, against its usual 0.95 of a period: 1425 us here.
    ASSERT_EQ(third.Threads.size(), 2u);
    EXPECT_EQ(third.Threads[0].Thread, 0x0a2cu);
    EXPECT_DOUBLE_EQ(third.Threads[0].UsualUs, 1425);
    EXPECT_FALSE(third.EngineThreadLonger);
    ASSERT_EQ(third.Routines.size(), 2u);
    EXPECT_EQ(Read.Drivers[third.Routines[0].Driver], "ndis.sys");
    EXPECT_EQ(third.Routines[0].UsualUs, 22);

    // Period 5: flagged by its engine error alone; the DPC explains it.
    const LatePeriod& fifth = inspection.LatePeriods[1];
    EXPECT_FALSE(fifth.Late);
    EXPECT_TRUE(fifth.EngineError);
    EXPECT_EQ(fifth.Why, Cause::Interrupts);
    EXPECT_EQ(Read.Drivers[fifth.Routines[0].Driver], "audiodrv.sys");

    // Period 6: Loader ran 600 us, usually not at all.
    const LatePeriod& sixth = inspection.LatePeriods[2];
    EXPECT_EQ(sixth.Why, Cause::AnotherThread);
    ASSERT_TRUE(sixth.HasCulprit);
    EXPECT_EQ(sixth.Culprit, 0x1234u);
    EXPECT_FALSE(sixth.EngineThreadLonger);
}

TEST_F(Session, DeckSplit)
{
    const Inspection inspection = InspectWith(10);
    ASSERT_EQ(inspection.Deck.size(), 3u);
    const DeckGroup& running = inspection.Deck[0];
    EXPECT_EQ(running.State, DeckState::Running);
    EXPECT_EQ(running.Periods, 2u);
    EXPECT_EQ(running.MedianUs, 1150);
    EXPECT_EQ(running.Late, 1u);
    EXPECT_EQ(running.EngineErrors, 1u);
    // (325 / 1050 + 71 / 1250) / 2 in percent.
    EXPECT_NEAR(running.MeanInterruptPercent, 18.3162, 1e-4);
    EXPECT_EQ(running.MaxUs, 1250);
    const DeckGroup& stopped = inspection.Deck[1];
    EXPECT_EQ(stopped.State, DeckState::Stopped);
    EXPECT_EQ(stopped.Periods, 3u);
    EXPECT_EQ(stopped.MedianUs, 1000);
    EXPECT_EQ(stopped.Late, 1u);
    EXPECT_EQ(stopped.P99Us, 1500);
    EXPECT_EQ(inspection.Deck[2].State, DeckState::Changed);
    EXPECT_EQ(inspection.Deck[2].Periods, 1u);
}

// Reports of periods at 1 tick a microsecond: each period is its event
// lines and its summary.
struct TestPeriod {
    int Us = 1000;
    std::string Events;
    std::vector<std::pair<std::string, int>> Isr;
    std::vector<std::pair<std::string, int>> Dpc;
};

std::string Percent(int part, int whole)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.0f", static_cast<double>(part) / whole * 100);
    return text;
}

Report ReportOf(const std::vector<TestPeriod>& periods)
{
    std::string body;
    long long edge = 1000;
    for (const TestPeriod& period : periods) {
        edge += period.Us;
        int isr = 0;
        int dpc = 0;
        std::string isrLines;
        std::string dpcLines;
        for (const auto& routine : period.Isr) {
            isr += routine.second;
            isrLines += "\t\t ISR: " + routine.first + " -> " + std::to_string(routine.second) + " us\n";
        }
        for (const auto& routine : period.Dpc) {
            dpc += routine.second;
            dpcLines += "\t\t DPC: " + routine.first + " -> " + std::to_string(routine.second) + " us\n";
        }
        char length[128];
        std::snprintf(length, sizeof(length), "\t*** VEXO Period was %d ticks/%d us/%.02f ms\n", period.Us, period.Us,
                      period.Us / 1000.0);
        body += period.Events + "\n" + length + "\t*** ISR time this period was " + std::to_string(isr) + " us (" +
                Percent(isr, period.Us) + " percent of period):\n" + isrLines + "\t*** DPC time this period was " +
                std::to_string(dpc) + " us (" + Percent(dpc, period.Us) + " percent of period):\n" + dpcLines +
                "\nVEXO_BUFFER_EDGE @ time " + std::to_string(edge) + "\n0us: Threads running: tid=0100 (Engine)\n";
    }
    return ReadReport(Crlf(Header() + body + inspect_test::Footer()));
}

// The engine's thread runs 300 us of each period.
const std::string EngineRuns =
    "10us: CSWITCH: tid=0x0000 (SYSTEM) ran for 700 us, yielded to tid=0x0100 (Engine)\n"
    "310us: CSWITCH: tid=0x0100 (Engine) ran for 300 us, yielded to tid=0x0000 (SYSTEM)\n";

TestPeriod Normal()
{
    TestPeriod period;
    period.Events = EngineRuns;
    period.Isr = {{"a.sys", 20}};
    return period;
}

TEST(LatePeriodCauses, InterruptsAnotherThreadOrUnexplained)
{
    struct Case {
        const char* Name;
        TestPeriod Flagged;
        Cause Why;
        bool EngineThreadLonger;
        uint32_t Culprit;
    };
    TestPeriod interrupts = Normal();
    interrupts.Us = 1500;
    interrupts.Isr = {{"a.sys", 500}};
    TestPeriod otherThread = Normal();
    otherThread.Us = 1500;
    otherThread.Events =
        "10us: CSWITCH: tid=0x0000 (SYSTEM) ran for 700 us, yielded to tid=0x0100 (Engine)\n"
        "310us: CSWITCH: tid=0x0100 (Engine) ran for 300 us, yielded to tid=0x0200 (Worker)\n"
        "760us: CSWITCH: tid=0x0200 (Worker) ran for 450 us, yielded to tid=0x0000 (SYSTEM)\n";
    TestPeriod unexplained = Normal();
    unexplained.Us = 1500;
    TestPeriod engineLonger = Normal();
    engineLonger.Us = 1500;
    engineLonger.Events =
        "10us: CSWITCH: tid=0x0000 (SYSTEM) ran for 700 us, yielded to tid=0x0100 (Engine)\n"
        "810us: CSWITCH: tid=0x0100 (Engine) ran for 800 us, yielded to tid=0x0000 (SYSTEM)\n";
    // Not longer than nominal, but with an engine error: what would have
    // made it late is the tolerance, 100 us; a DPC of 200 us covers that.
    TestPeriod errorWithDpc = Normal();
    errorWithDpc.Events += "400us: KSV_DIAG_EVENT_VEXO_ERROR\n";
    errorWithDpc.Dpc = {{"b.sys", 200}};
    TestPeriod errorAlone = Normal();
    errorAlone.Events += "400us: KSV_DIAG_EVENT_VEXO_ERROR\n";
    // Interrupts of 300 us above usual and a thread of 450: the larger wins.
    TestPeriod both = otherThread;
    both.Isr = {{"a.sys", 320}};

    const Case cases[] = {
        {"interrupts", interrupts, Cause::Interrupts, false, 0},
        {"another thread", otherThread, Cause::AnotherThread, false, 0x0200},
        {"unexplained", unexplained, Cause::Unexplained, false, 0},
        {"the engine's own thread", engineLonger, Cause::Unexplained, true, 0},
        {"engine error with a DPC", errorWithDpc, Cause::Interrupts, false, 0},
        {"engine error alone", errorAlone, Cause::Unexplained, false, 0},
        {"thread above interrupts", both, Cause::AnotherThread, false, 0x0200},
    };
    for (const Case& c : cases) {
        const Report report = ReportOf({Normal(), Normal(), c.Flagged, Normal(), Normal(), Normal()});
        ASSERT_TRUE(report.Diagnostics.empty()) << c.Name << ": " << report.Diagnostics[0].Message;
        const Inspection inspection = Inspect(report, InspectOptions());
        ASSERT_EQ(inspection.LatePeriods.size(), 1u) << c.Name;
        const LatePeriod& late = inspection.LatePeriods[0];
        EXPECT_EQ(late.Period, 2u) << c.Name;
        EXPECT_EQ(late.Why, c.Why) << c.Name;
        EXPECT_EQ(late.EngineThreadLonger, c.EngineThreadLonger) << c.Name;
        EXPECT_EQ(late.HasCulprit, c.Culprit != 0) << c.Name;
        EXPECT_EQ(late.Culprit, c.Culprit) << c.Name;
        EXPECT_EQ(inspection.EngineThread, 0x0100u) << c.Name;
    }
}

TEST(LatePeriodCauses, AThreadThatRunsAllAlongIsNoCause)
{
    // Busy runs from 1 us to the end of every period: longer in a longer
    // period, but no larger a share of it.
    const std::string busy = "1us: CSWITCH: tid=0x0000 (SYSTEM) ran for 1 us, yielded to tid=0x0300 (Busy)\n";
    TestPeriod normal = Normal();
    normal.Events = busy + EngineRuns;
    TestPeriod late = normal;
    late.Us = 1500;
    const Report report = ReportOf({normal, normal, late, normal, normal, normal});
    const Inspection inspection = Inspect(report, InspectOptions());
    ASSERT_EQ(inspection.LatePeriods.size(), 1u);
    const LatePeriod& period = inspection.LatePeriods[0];
    EXPECT_EQ(period.Why, Cause::Unexplained);
    EXPECT_FALSE(period.HasCulprit);
    // 1499 us of 1500, against its usual 999 of 1000.
    const auto found = std::find_if(period.Threads.begin(), period.Threads.end(),
                                    [](const LateThread& thread) { return thread.Thread == 0x0300; });
    ASSERT_NE(found, period.Threads.end());
    EXPECT_EQ(found->Us, 1499);
    EXPECT_DOUBLE_EQ(found->UsualUs, 1498.5);
    // The engine's thread is the one listed running at the edges.
    EXPECT_EQ(inspection.EngineThread, 0x0100u);
}

TEST(DriverBlame, ADriverSeenOnlyInLatePeriodsOutranksALargerSteadyOne)
{
    TestPeriod steady;
    steady.Isr = {{"steady.sys", 100}};
    TestPeriod late = steady;
    late.Us = 1400;
    late.Dpc = {{"spiky.sys", 300}};
    const Report report = ReportOf({steady, steady, late, steady, steady, steady});
    const Inspection inspection = Inspect(report, InspectOptions());
    ASSERT_EQ(inspection.Drivers.size(), 2u);

    const DriverRow& spiky = inspection.Drivers[0];
    EXPECT_EQ(report.Drivers[spiky.Driver], "spiky.sys");
    EXPECT_EQ(spiky.Kind, InterruptKind::Dpc);
    EXPECT_EQ(spiky.Periods, 1u);
    EXPECT_EQ(spiky.UsualUs, 0);
    EXPECT_EQ(spiky.LateAboveUsual, 1u);
    EXPECT_EQ(spiky.LateExcessUs, 300);
    EXPECT_EQ(spiky.MaxPeriod, 2u);

    const DriverRow& steadyRow = inspection.Drivers[1];
    EXPECT_EQ(report.Drivers[steadyRow.Driver], "steady.sys");
    EXPECT_EQ(steadyRow.Periods, 6u);
    EXPECT_EQ(steadyRow.TotalUs, 600);
    EXPECT_EQ(steadyRow.MeanUs, 100);
    EXPECT_EQ(steadyRow.P99Us, 100);
    EXPECT_EQ(steadyRow.UsualUs, 100);
    EXPECT_EQ(steadyRow.LateAboveUsual, 0u);
    EXPECT_NEAR(steadyRow.SharePercent, 600.0 / 900 * 100, 1e-9);
}

TEST(DriverBlame, WithoutLatePeriodsTheLargestTotalComesFirst)
{
    TestPeriod small;
    small.Isr = {{"small.sys", 10}, {"large.sys", 40}};
    const Report report = ReportOf({small, small, small});
    const Inspection inspection = Inspect(report, InspectOptions());
    ASSERT_EQ(inspection.Drivers.size(), 2u);
    EXPECT_EQ(report.Drivers[inspection.Drivers[0].Driver], "large.sys");
    EXPECT_EQ(inspection.Drivers[0].LateExcessUs, 0);
    EXPECT_TRUE(inspection.LatePeriods.empty());
}

TEST(EmptyReport, HasNoVerdictFigures)
{
    const Inspection inspection = Inspect(ReadReport(""), InspectOptions());
    EXPECT_EQ(inspection.Summary.Periods, 0u);
    EXPECT_FALSE(inspection.Summary.HasWorst);
    EXPECT_EQ(inspection.Summary.TicksPerUs, 0);
    EXPECT_TRUE(inspection.Drivers.empty());
    EXPECT_TRUE(inspection.Deck.empty());
    EXPECT_FALSE(inspection.HasEngineThread);
}

}  // namespace
}  // namespace inspect
