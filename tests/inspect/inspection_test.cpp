// The verdict, the drivers by blame, the causes of late periods and the deck
// split, on reports written by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>

#include "inspection.h"
#include "late_verdict.h"
#include "support/report_text.h"
#include "statistics.h"
#include "verdict_text.h"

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
    // Mixer ran from the edge to its switch-out at 1400 us, against its
    // usual whole period (it ran all through period 2): 1500 us here. The
    // idle thread has no time of its own.
    ASSERT_EQ(third.Threads.size(), 1u);
    EXPECT_EQ(third.Threads[0].Thread, 0x0a2cu);
    EXPECT_EQ(third.Threads[0].Us, 1400);
    EXPECT_DOUBLE_EQ(third.Threads[0].UsualUs, 1500);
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
// lines and its summary. The engine's thread Engine (0x0100) is woken 5 us
// before each edge, marks it and runs on: Wake adds its switch-in line.
struct TestPeriod {
    int Us = 1000;
    std::string Events;
    std::vector<std::pair<std::string, int>> Isr;
    std::vector<std::pair<std::string, int>> Dpc;
    bool Wake = true;
};

std::string Percent(int part, int whole)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.0f", whole == 0 ? 0.0 : static_cast<double>(part) / whole * 100);
    return text;
}

struct Style {
    bool Named = true;   // the host named its threads
    // As an older build wrote it: "ran for 0 us" on every line, and the
    // same stuck threads listed running at every edge.
    bool Stale = false;
};

Report ReportOf(const std::vector<TestPeriod>& periods, Style style = Style())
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
        std::string events = period.Events;
        if (period.Wake) {
            events += std::to_string(period.Us - 5) +
                      "us: CSWITCH: tid=0x0000 (SYSTEM) ran for 700 us, yielded to tid=0x0100 (Engine)\n";
        }
        char length[128];
        std::snprintf(length, sizeof(length), "\t*** VEXO Period was %d ticks/%d us/%.02f ms\n", period.Us, period.Us,
                      period.Us / 1000.0);
        const std::string running = style.Stale ? "tid=0a00, tid=0b00, tid=0c00" : "tid=0100 (Engine)";
        body += events + "\n" + length + "\t*** ISR time this period was " + std::to_string(isr) + " us (" +
                Percent(isr, period.Us) + " percent of period):\n" + isrLines + "\t*** DPC time this period was " +
                std::to_string(dpc) + " us (" + Percent(dpc, period.Us) + " percent of period):\n" + dpcLines +
                "\nVEXO_BUFFER_EDGE @ time " + std::to_string(edge) + "\n0us: Threads running: " + running + "\n";
    }
    if (!style.Named) {
        body = std::regex_replace(body, std::regex(R"( \((?!SYSTEM\))[A-Za-z]+\))"), "");
    }
    if (style.Stale) {
        body = std::regex_replace(body, std::regex("ran for [0-9]+ us"), "ran for 0 us");
    }
    return ReadReport(Crlf(Header() + body + inspect_test::Footer()));
}

// The engine runs 300 us of each period: 295 us after the edge, and 5 us
// before the next one.
const std::string EngineRuns = "295us: CSWITCH: tid=0x0100 (Engine) ran for 300 us, yielded to tid=0x0000 (SYSTEM)\n";

TestPeriod Normal()
{
    TestPeriod period;
    period.Events = EngineRuns;
    period.Isr = {{"a.sys", 20}};
    return period;
}

TestPeriod LateWith(int us, const std::string& events)
{
    TestPeriod period = Normal();
    period.Us = us;
    period.Events = events;
    return period;
}

// A late period among five normal ones: what ran when, and the verdict that
// must follow. Usually the engine runs 300 us and is off its processor 700.
struct CauseCase {
    const char* Name;
    TestPeriod Flagged;
    Cause Why;
    uint32_t Culprit;
    const char* Text;  // the verdict's words; null: not checked
};

std::vector<CauseCase> CauseCases()
{
    TestPeriod interrupts = LateWith(1500, EngineRuns);
    interrupts.Isr = {{"a.sys", 500}};
    // The engine gives its processor to Worker, which runs 450 us.
    TestPeriod otherThread = LateWith(1500,
        "295us: CSWITCH: tid=0x0100 (Engine) ran for 300 us, yielded to tid=0x0200 (Worker)\n"
        "745us: CSWITCH: tid=0x0200 (Worker) ran for 450 us, yielded to tid=0x0000 (SYSTEM)\n");
    // Hi takes the processor from the engine for 500 us, then the engine
    // goes on.
    TestPeriod preempted = LateWith(1500,
        "100us: CSWITCH: tid=0x0100 (Engine) ran for 105 us, yielded to tid=0x0300 (Hi)\n"
        "600us: CSWITCH: tid=0x0300 (Hi) ran for 500 us, yielded to tid=0x0100 (Engine)\n"
        "795us: CSWITCH: tid=0x0100 (Engine) ran for 195 us, yielded to tid=0x0000 (SYSTEM)\n");
    // The engine runs 795 us after the edge.
    TestPeriod spin = LateWith(1500, "795us: CSWITCH: tid=0x0100 (Engine) ran for 800 us, yielded to tid=0x0000 (SYSTEM)\n");
    // The engine sleeps 1000 us 20 us after the edge, on an idle processor.
    TestPeriod sleep = LateWith(1500,
        "20us: CSWITCH: tid=0x0100 (Engine) ran for 25 us, yielded to tid=0x0000 (SYSTEM)\n"
        "1020us: CSWITCH: tid=0x0000 (SYSTEM) ran for 1000 us, yielded to tid=0x0100 (Engine)\n"
        "1295us: CSWITCH: tid=0x0100 (Engine) ran for 275 us, yielded to tid=0x0000 (SYSTEM)\n");
    // The same sleep while Low fills the processor: the engine takes it
    // back from Low on its return and gives it back after, so Low never kept
    // it waiting.
    TestPeriod sleepOverLow = LateWith(1500,
        "20us: CSWITCH: tid=0x0100 (Engine) ran for 25 us, yielded to tid=0x0400 (Low)\n"
        "1020us: CSWITCH: tid=0x0400 (Low) ran for 1000 us, yielded to tid=0x0100 (Engine)\n"
        "1295us: CSWITCH: tid=0x0100 (Engine) ran for 275 us, yielded to tid=0x0400 (Low)\n"
        "1300us: CSWITCH: tid=0x0400 (Low) ran for 5 us, yielded to tid=0x0000 (SYSTEM)\n");
    // Mixed: 800 us of work, then a sleep of 500 us; 600 us of the 1000
    // over nominal are the work's, 400 the wait's.
    TestPeriod workThenSleep = LateWith(2000,
        "800us: CSWITCH: tid=0x0100 (Engine) ran for 805 us, yielded to tid=0x0000 (SYSTEM)\n"
        "1300us: CSWITCH: tid=0x0000 (SYSTEM) ran for 500 us, yielded to tid=0x0100 (Engine)\n"
        "1395us: CSWITCH: tid=0x0100 (Engine) ran for 95 us, yielded to tid=0x0000 (SYSTEM)\n");
    // Mixed, none half of the 500 us: interrupts 200 above usual, Worker
    // 200, and 100 of waiting.
    TestPeriod spread = LateWith(1500,
        "295us: CSWITCH: tid=0x0100 (Engine) ran for 300 us, yielded to tid=0x0200 (Worker)\n"
        "495us: CSWITCH: tid=0x0200 (Worker) ran for 200 us, yielded to tid=0x0000 (SYSTEM)\n");
    spread.Isr = {{"a.sys", 220}};
    // Interrupts of 300 us above usual and a thread of 450: the larger wins.
    TestPeriod both = otherThread;
    both.Isr = {{"a.sys", 320}};
    // Not longer than nominal, but with an engine error: what would have
    // made it late is the tolerance, 100 us; a DPC of 200 us covers that.
    TestPeriod errorWithDpc = Normal();
    errorWithDpc.Events += "400us: KSV_DIAG_EVENT_VEXO_ERROR\n";
    errorWithDpc.Dpc = {{"b.sys", 200}};
    TestPeriod errorAlone = Normal();
    errorAlone.Events += "400us: KSV_DIAG_EVENT_VEXO_ERROR\n";

    return {
        {"interrupts", interrupts, Cause::Interrupts, 0,
         "interrupts: ISRs and DPCs took 0.50 ms, usual 0.02 ms; most above its usual ISR a.sys 0.50 ms, usual 0.02 ms"},
        {"another thread", otherThread, Cause::AnotherThread, 0x0200,
         "another thread: tid=0200 (Worker) held the engine's processor 0.45 ms of the 1.2 ms the engine thread "
         "was off it, against 0 us in a usual absence as long; also the engine waited 0.05 ms"},
        {"a higher-priority thread", preempted, Cause::AnotherThread, 0x0300,
         "another thread: tid=0300 (Hi) held the engine's processor 0.50 ms of the 1.2 ms the engine thread was "
         "off it, against 0 us in a usual absence as long"},
        {"the engine's own work", spin, Cause::EngineWork, 0,
         "the engine's own work: the engine's own processing ran 0.80 ms, usual 0.30 ms"},
        {"the engine waited", sleep, Cause::EngineWaited, 0,
         "the engine waited: the engine thread was off its processor 1.2 ms, usual 0.70 ms; its longest stretch 1.0 ms "
         "from +20 us while the processor was idle: "
         "it blocked on something, a lock, a file, memory being paged in, a sleep, or was woken late"},
        {"waited while a lower thread ran", sleepOverLow, Cause::EngineWaited, 0,
         "the engine waited: the engine thread was off its processor 1.2 ms, usual 0.70 ms; its longest stretch 1.0 ms "
         "from +20 us while only threads that it "
         "took the processor back from ran there: it blocked on something, a lock, a file, memory being paged in, a "
         "sleep, or was woken late"},
        {"work, then a wait", workThenSleep, Cause::EngineWork, 0,
         "the engine's own work: the engine's own processing ran 0.90 ms, usual 0.30 ms; also the engine waited 0.40 ms"},
        {"spread over three", spread, Cause::Unexplained, 0,
         "unexplained: no cause covers half of the 0.50 ms to explain; also interrupts 0.20 ms, another thread 0.20 ms "
         "(tid=0200 (Worker)), the engine waited 0.10 ms"},
        {"thread above interrupts", both, Cause::AnotherThread, 0x0200, nullptr},
        {"engine error with a DPC", errorWithDpc, Cause::Interrupts, 0, nullptr},
        {"engine error alone", errorAlone, Cause::Unexplained, 0, nullptr},
    };
}

TEST(LatePeriodCauses, WhatRanWhenGivesTheCause)
{
    for (const CauseCase& c : CauseCases()) {
        const Report report = ReportOf({Normal(), Normal(), c.Flagged, Normal(), Normal(), Normal()});
        ASSERT_TRUE(report.Diagnostics.empty()) << c.Name << ": " << report.Diagnostics[0].Message;
        const Inspection inspection = Inspect(report, InspectOptions());
        ASSERT_EQ(inspection.LatePeriods.size(), 1u) << c.Name;
        const LatePeriod& late = inspection.LatePeriods[0];
        EXPECT_EQ(late.Period, 2u) << c.Name;
        EXPECT_EQ(late.Why, c.Why) << c.Name << ": " << CausesText(report, late);
        EXPECT_EQ(late.HasCulprit, c.Culprit != 0) << c.Name;
        EXPECT_EQ(late.Culprit, c.Culprit) << c.Name;
        EXPECT_EQ(inspection.EngineThread, 0x0100u) << c.Name;
        EXPECT_EQ(inspection.Engine.Basis, EngineBasis::NamedByHost) << c.Name;
        if (c.Text != nullptr) {
            EXPECT_EQ(CausesText(report, late), c.Text) << c.Name;
        }
    }
}

// Reports of older builds, and reports whose host named no thread, give the
// same verdicts: the times come from the switch lines, and the engine's
// thread from who runs at the edges.
TEST(LatePeriodCauses, StaleRunTimesAndUnnamedThreadsGiveTheSameCause)
{
    const Style styles[] = {{true, true}, {false, false}, {false, true}};
    for (const Style& style : styles) {
        for (const CauseCase& c : CauseCases()) {
            const Report report = ReportOf({Normal(), Normal(), c.Flagged, Normal(), Normal(), Normal()}, style);
            const Inspection inspection = Inspect(report, InspectOptions());
            const std::string name = std::string(c.Name) + (style.Named ? "" : ", unnamed") + (style.Stale ? ", stale" : "");
            ASSERT_EQ(inspection.LatePeriods.size(), 1u) << name;
            EXPECT_EQ(inspection.LatePeriods[0].Why, c.Why) << name;
            EXPECT_EQ(inspection.LatePeriods[0].Culprit, c.Culprit) << name;
            EXPECT_EQ(inspection.EngineThread, 0x0100u) << name;
            EXPECT_EQ(inspection.Engine.Basis, style.Named ? EngineBasis::NamedByHost : EngineBasis::LatestAtEdges) << name;
            // At each edge the engine runs, whatever the list says.
            const auto running = RunningAtEdge(report, report.Periods[0]);
            EXPECT_EQ(std::vector<uint32_t>(running.first, running.first + running.second), std::vector<uint32_t>{0x0100})
                << name;
        }
    }
}

TEST(LatePeriodCauses, AThreadThatRunsAllAlongIsNoCause)
{
    // Busy runs from 1 us on, all along, on another processor: longer in a
    // longer period, but no larger a share of it, and never on the engine's
    // processor. It is running at every edge, but switched in long before.
    const std::string busy = "1us: CSWITCH: tid=0x0000 (SYSTEM) ran for 1 us, yielded to tid=0x0300 (Busy)\n";
    TestPeriod first = Normal();
    first.Events = busy + EngineRuns;
    TestPeriod late = Normal();
    late.Us = 1500;
    for (const bool named : {true, false}) {
        const Report report = ReportOf({first, Normal(), late, Normal(), Normal(), Normal()}, Style{named, false});
        const Inspection inspection = Inspect(report, InspectOptions());
        ASSERT_EQ(inspection.LatePeriods.size(), 1u);
        const LatePeriod& period = inspection.LatePeriods[0];
        EXPECT_EQ(period.Why, Cause::EngineWaited);
        EXPECT_FALSE(period.HasCulprit);
        const auto found = std::find_if(period.Threads.begin(), period.Threads.end(),
                                        [](const LateThread& thread) { return thread.Thread == 0x0300; });
        ASSERT_NE(found, period.Threads.end());
        EXPECT_EQ(found->Us, 1500);
        EXPECT_DOUBLE_EQ(found->UsualUs, 1500);
        EXPECT_EQ(inspection.EngineThread, 0x0100u);
        EXPECT_EQ(inspection.Engine.LatestAt, 6u);
        EXPECT_EQ(inspection.Engine.Edges, 6u);
    }
    // A thread the host named that never marks an edge is not taken.
    TestPeriod control = first;
    control.Events += "400us: CSWITCH: tid=0x0000 (SYSTEM) ran for 0 us, yielded to tid=0x0500 (Control-1)\n"
                      "420us: CSWITCH: tid=0x0500 (Control-1) ran for 20 us, yielded to tid=0x0000 (SYSTEM)\n";
    const Report hostNamedControl =
        ReportOf({control, Normal(), late, Normal(), Normal(), Normal()}, Style{false, false});
    ASSERT_NE(ThreadName(hostNamedControl, 0x0500), nullptr);
    EXPECT_EQ(Inspect(hostNamedControl, InspectOptions()).EngineThread, 0x0100u);

    const Report unnamed = ReportOf({first, Normal(), late, Normal(), Normal(), Normal()}, Style{false, false});
    EXPECT_EQ(EngineText(unnamed, Inspect(unnamed, InspectOptions()).Engine),
              "tid=0100: the host named no thread; taken as the thread switched in last before 6 of 6 buffer edges "
              "(the thread that marks an edge is woken for it and runs at it)");
}

// Three periods before the kernel trace's kept stretch, the fourth where it
// begins, then four covered ones. Period 2 is late without kernel events;
// period 7 is late with a driver.
TEST(Coverage, PeriodsWithoutKernelEventsAreCountedApart)
{
    TestPeriod empty;
    empty.Events = "";
    empty.Wake = false;
    TestPeriod lateEmpty = empty;
    lateEmpty.Us = 1500;
    TestPeriod partial = Normal();
    partial.Events = "";
    TestPeriod lateIsr = Normal();
    lateIsr.Us = 1500;
    lateIsr.Isr = {{"a.sys", 520}};
    const Report report = ReportOf({empty, lateEmpty, empty, partial, Normal(), Normal(), lateIsr, Normal()});
    const Inspection inspection = Inspect(report, InspectOptions());

    EXPECT_EQ(inspection.Kernel.Kernel, (std::vector<uint8_t>{0, 0, 0, 0, 1, 1, 1, 1}));
    EXPECT_EQ(inspection.Kernel.First, 4u);
    EXPECT_EQ(inspection.Kernel.Without, 4u);
    EXPECT_EQ(CoverageText(inspection.Kernel), "kernel events cover periods 5-8, the last 4.5 ms of 9.0 ms");
    EXPECT_EQ(inspection.Summary.Flagged, 2u);
    EXPECT_EQ(inspection.Summary.FlaggedWithoutKernel, 1u);
    ASSERT_EQ(inspection.LatePeriods.size(), 2u);
    EXPECT_EQ(inspection.LatePeriods[0].Why, Cause::NoKernelEvents);
    EXPECT_FALSE(inspection.LatePeriods[0].KernelEvents);
    EXPECT_EQ(CausesText(report, inspection.LatePeriods[0]),
              "no kernel events recorded: the kernel trace kept no event of this period, so the report cannot tell "
              "what took its time");
    // The usuals come from periods 5, 6 and 8 alone: a.sys 20 us every time,
    // where the empty periods would have made it 0.
    const LatePeriod& isr = inspection.LatePeriods[1];
    EXPECT_EQ(isr.Why, Cause::Interrupts);
    EXPECT_EQ(isr.UsualInterruptUs, 20);
    ASSERT_FALSE(inspection.Drivers.empty());
    EXPECT_EQ(inspection.Drivers[0].UsualUs, 20);
    EXPECT_EQ(inspection.Drivers[0].Periods, 5u);
}

// The edge the engine marks at once after a late period, to catch up, makes
// a period of 0 us; an engine error there is inside the trace, not outside it.
TEST(Coverage, ACatchUpPeriodAfterALateOneHasKernelEvents)
{
    TestPeriod late = Normal();
    late.Us = 1800;
    TestPeriod catchUp;
    catchUp.Us = 0;
    catchUp.Wake = false;
    catchUp.Events = "0us: KSV_DIAG_EVENT_VEXO_ERROR\n";
    const Report report = ReportOf({Normal(), Normal(), Normal(), late, catchUp, Normal(), Normal()});
    const Inspection inspection = Inspect(report, InspectOptions());
    ASSERT_EQ(inspection.LatePeriods.size(), 2u);
    const LatePeriod& error = inspection.LatePeriods[1];
    EXPECT_EQ(error.Period, 4u);
    EXPECT_TRUE(error.KernelEvents);
    EXPECT_NE(error.Why, Cause::NoKernelEvents);
}

TEST(Coverage, StretchesAsTheVerdictSaysThem)
{
    TestPeriod empty;
    empty.Events = "";
    empty.Wake = false;
    TestPeriod catchUp = empty;
    catchUp.Us = 0;
    struct Case {
        const char* Name;
        std::vector<TestPeriod> Periods;
        const char* Text;
    };
    const Case cases[] = {
        {"all", {Normal(), Normal()}, "kernel events cover all 2 periods, 2.0 ms"},
        {"none", {empty, empty}, "no period holds kernel events: the report has the host's markers only"},
        // The trace ended inside period 2.
        {"the first", {Normal(), Normal(), Normal(), empty}, "kernel events cover periods 1-2, the first 2.0 ms of 4.0 ms"},
        {"a gap inside", {Normal(), empty, Normal()}, "kernel events cover all 3 periods, 3.0 ms; 1 period inside holds none"},
        {"a catch-up period of 0 us inside", {Normal(), catchUp, Normal()}, "kernel events cover all 3 periods, 2.0 ms"},
    };
    for (const Case& c : cases) {
        const Coverage coverage = FindCoverage(ReportOf(c.Periods));
        EXPECT_EQ(CoverageText(coverage), c.Text) << c.Name;
    }
}

// The call the monitor makes: the verdict of one late period, with names
// from a side file that label threads and never make one the host's.
TEST(LateVerdictCall, LatestOrWorstWithNamesFromElsewhere)
{
    const std::vector<CauseCase> cases = CauseCases();
    TestPeriod spin = cases[3].Flagged;
    spin.Us = 1800;
    const Report report = ReportOf({Normal(), cases[1].Flagged, Normal(), spin, Normal(), Normal()}, Style{false, false});
    const std::unordered_map<uint32_t, std::string> names = {{0x0200, "Worker"}, {0x0100, "engine"}};

    const LateVerdict latest = VerdictOfLatePeriod(report, &names);
    ASSERT_TRUE(latest.Found);
    EXPECT_EQ(latest.LatePeriods, 2u);
    EXPECT_EQ(latest.Period, 3u);
    EXPECT_EQ(latest.Why, Cause::EngineWork);
    EXPECT_STREQ(latest.CauseField, "engineWork");
    EXPECT_EQ(latest.Engine.RunUs, 800);
    EXPECT_EQ(latest.Text, "period 4 at 0.0035 s: 1800 us, 800 us over nominal; cause: the engine's own work: the "
                           "engine's own processing ran 0.80 ms, usual 0.30 ms; also the engine waited 0.30 ms");
    EXPECT_EQ(latest.EngineText.rfind("tid=0100 (engine): the host named no thread; taken as", 0), 0u)
        << latest.EngineText;
    EXPECT_EQ(latest.CoverageText, "kernel events cover all 6 periods, 7.3 ms");

    const LateVerdict worst = VerdictOfLatePeriod(report, &names, LatePick::Worst);
    EXPECT_EQ(worst.Period, 3u);
    const LateVerdict first = VerdictOfLatePeriod(report, nullptr, LatePick::Latest, InspectOptions{90});
    EXPECT_FALSE(first.Found);
    EXPECT_STREQ(first.CauseWords, "unexplained");

    const Report another = ReportOf({Normal(), cases[1].Flagged, Normal(), Normal()}, Style{false, false});
    const LateVerdict named = VerdictOfLatePeriod(another, &names);
    EXPECT_EQ(named.Why, Cause::AnotherThread);
    EXPECT_EQ(named.CulpritLabel, "tid=0200 (Worker)");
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
