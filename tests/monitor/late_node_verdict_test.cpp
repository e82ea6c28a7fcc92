// A late node's data thread explained from a report and its schedule,
// both written by hand: the inspector's chain over the late activation,
// and the sums of the report's lines where there is no schedule.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/report_text.h"
#include "late_node_verdict.h"
#include "period_model.h"
#include "report_parser.h"
#include "schedule_file.h"

namespace monitor {
namespace {

constexpr uint32_t Data = 0x10ea;          // the node's data thread: tid 4330, on processor 5
constexpr uint32_t Driver = 0x200;         // the driver's thread, on processor 2
constexpr uint32_t Culprit = 0x3e7;        // tid 999, SCHED_FIFO 90
constexpr uint32_t Unlisted = 0x7fff0001;  // no thread line, and no such tid in /proc
constexpr int Nominal = 5000;              // us, one tick a microsecond
constexpr int Periods = 6;
constexpr int Late = 3;                    // the late activation's period
constexpr uint64_t FirstEdgeTick = 1000;

struct Switch {
    double At;  // us since the first edge
    int Cpu;
    uint32_t Old;
    uint32_t New;
    const char* State;
    const char* Reason;
    int OldPriority;
    int NewPriority;
};

struct Wake {
    double At;
    uint32_t Waker;
    uint32_t Wakee;
    int Cpu;
};

struct Capture {
    std::vector<Switch> Switches;
    std::vector<Wake> Wakes;
};

double At(double us)
{
    return Late * Nominal + us;
}

std::string ReportText(const Capture& capture)
{
    std::string body;
    for (int p = 0; p < Periods; ++p) {
        const double start = p * Nominal;
        std::multimap<double, std::string> lines;
        for (const Switch& s : capture.Switches) {
            if (s.At >= start && s.At < start + Nominal) {
                char line[128];
                std::snprintf(line, sizeof(line), "%dus: CSWITCH: tid=0x%04x ran for 0 us, yielded to tid=0x%04x\n",
                              static_cast<int>(s.At - start), static_cast<unsigned>(s.Old), static_cast<unsigned>(s.New));
                lines.emplace(s.At, line);
            }
        }
        for (const auto& line : lines) {
            body += line.second;
        }
        char period[256];
        std::snprintf(period, sizeof(period),
                      "\n\t*** VEXO Period was %d ticks/%d us/%.02f ms\n"
                      "\t*** ISR time this period was 0 us (0 percent of period):\n"
                      "\t*** DPC time this period was 0 us (0 percent of period):\n"
                      "\nVEXO_BUFFER_EDGE @ time %llu\n0us: Threads running: tid=10ea\n",
                      Nominal, Nominal, Nominal / 1000.0,
                      static_cast<unsigned long long>(FirstEdgeTick + static_cast<uint64_t>((p + 1) * Nominal)));
        body += period;
    }
    return inspect_test::Crlf(inspect_test::Header() + body + inspect_test::Footer());
}

std::string ScheduleText(const Capture& capture)
{
    std::multimap<double, std::string> lines;
    for (int p = 0; p <= Periods; ++p) {
        lines.emplace(p * Nominal, "edge\t" + std::to_string(p * Nominal) + ".000\n");
    }
    char line[160];
    for (const Switch& s : capture.Switches) {
        std::snprintf(line, sizeof(line), "switch\t%.3f\t%d\t%x\t%x\t%s\t%s\t%d\t%d\n", s.At, s.Cpu,
                      static_cast<unsigned>(s.Old), static_cast<unsigned>(s.New), s.State, s.Reason, s.OldPriority,
                      s.NewPriority);
        lines.emplace(s.At, line);
    }
    for (const Wake& w : capture.Wakes) {
        std::snprintf(line, sizeof(line), "wake\t%.3f\t%x\t%x\t%d\t2\n", w.At, static_cast<unsigned>(w.Waker),
                      static_cast<unsigned>(w.Wakee), w.Cpu);
        lines.emplace(w.At, line);
    }
    std::string text = "Kestov schedule 1\nrate\t1000000\n"
                       "thread\t10ea\t4321\tSCHED_FIFO\t83\tdata-loop.0\tfirefox\n"
                       "thread\t200\t4000\tSCHED_FIFO\t88\tdriver\tpipewire\n"
                       "thread\t3e7\t999\tSCHED_FIFO\t90\tculprit\tculprit\n";
    for (const auto& l : lines) {
        text += l.second;
    }
    return text;
}

inspect::Report Read(const Capture& capture, bool withSchedule)
{
    inspect::Report report = inspect::ReadReport(ReportText(capture));
    EXPECT_TRUE(report.Diagnostics.empty()) << report.Diagnostics[0].Message;
    if (withSchedule) {
        EXPECT_TRUE(inspect::JoinSchedule(inspect::ParseSchedule(ScheduleText(capture)), report));
    }
    return report;
}

// The data thread sleeps; the driver wakes it at +1000, but `holder`
// (kernel prio 9) holds its processor from +500 to +4000.
Capture HeldOnItsProcessor(uint32_t holder)
{
    return {{{At(100), 5, Data, 0, "wait", "user", 16, 120},
             {At(500), 5, 0, holder, "-", "-", 120, 9},
             {At(4000), 5, holder, Data, "wait", "user", 9, 16},
             {At(4500), 5, Data, 0, "wait", "user", 16, 120}},
            {{At(1000), Driver, Data, 5}}};
}

struct WindowCase {
    const char* Name;
    Capture What;
    const char* Chain;  // the chain's words, worked out by hand
};

std::vector<WindowCase> Cases()
{
    return {
        {"held on its processor by a real-time thread", HeldOnItsProcessor(Culprit),
         "stood ready 3.0 ms while tid 999 (SCHED_FIFO 90, 'culprit') ran on processor 5"},
        {"held by a thread the schedule does not name", HeldOnItsProcessor(Unlisted),
         "stood ready 3.0 ms while tid 2147418113 (real-time priority 90) ran on processor 5"},
        {"woken late: the culprit held the driver's thread back",
         // The driver is preempted on processor 2 from +200 to +4200, then
         // wakes the data thread at +4210.
         {{{At(100), 5, Data, 0, "wait", "user", 16, 120},
           {At(200), 2, Driver, Culprit, "ready", "-", 11, 9},
           {At(4200), 2, Culprit, Driver, "wait", "user", 9, 11},
           {At(4220), 2, Driver, 0, "wait", "user", 11, 120},
           {At(4230), 5, 0, Data, "-", "-", 120, 16},
           {At(4700), 5, Data, 0, "wait", "user", 16, 120}},
          {{At(4210), Driver, Data, 5}}},
         "was woken late by tid 512 (SCHED_FIFO 88, 'driver'), which stood ready 4.0 ms while tid 999 "
         "(SCHED_FIFO 90, 'culprit') ran on processor 2"},
        {"pages read in",
         // Three page-ins of 1000 us, each followed by 100 us of work.
         {{{At(100), 5, Data, 0, "disk", "pagein", 16, 120},
           {At(1100), 5, 0, Data, "-", "-", 120, 16},
           {At(1200), 5, Data, 0, "disk", "pagein", 16, 120},
           {At(2200), 5, 0, Data, "-", "-", 120, 16},
           {At(2300), 5, Data, 0, "disk", "pagein", 16, 120},
           {At(3300), 5, 0, Data, "-", "-", 120, 16},
           {At(3400), 5, Data, 0, "wait", "user", 16, 120}},
          {{At(1100), 0, Data, 5}, {At(2200), 0, Data, 5}, {At(3300), 0, Data, 5}}},
         "waited 3.0 ms for the disk in 3 waits, 3 of them for pages read in"},
    };
}

// The late activation: signalled at the period's start, resolved at its end.
ThreadInWindow Explain(const inspect::Report& report)
{
    const uint64_t from = FirstEdgeTick + Late * Nominal;
    return ExplainThreadInWindow(report, Data, from, from + Nominal);
}

TEST(LateNodeVerdict, TheChainSaysWhatHeldTheDataThread)
{
    for (const WindowCase& c : Cases()) {
        SCOPED_TRACE(c.Name);
        const inspect::Report report = Read(c.What, true);
        ASSERT_TRUE(report.Sched.Present);
        const ThreadInWindow seen = Explain(report);
        ASSERT_TRUE(seen.InReport);
        EXPECT_EQ(seen.FirstPeriod, Late + 1u);
        EXPECT_EQ(seen.LastPeriod, Late + 1u);
        EXPECT_TRUE(seen.Chained);
        EXPECT_EQ(seen.Chain, c.Chain);
    }
}

// The window, not its periods: the data thread's run at +4000 counts, its
// runs in other periods do not.
TEST(LateNodeVerdict, TheChainMeasuresTheWindowItself)
{
    Capture capture = HeldOnItsProcessor(Culprit);
    capture.Switches.push_back({At(Nominal + 100), 5, 0, Data, "-", "-", 120, 16});
    capture.Switches.push_back({At(Nominal + 2100), 5, Data, 0, "wait", "user", 16, 120});
    const ThreadInWindow seen = Explain(Read(capture, true));
    ASSERT_TRUE(seen.Chained);
    EXPECT_DOUBLE_EQ(seen.RunMs, 0.5);  // +4000 to +4500; +0 to +100 is before the file's first switch
    EXPECT_DOUBLE_EQ(seen.OffMs, 4.4);  // asleep +100 to +1000, ready to +4000, asleep +4500 to the end
    ASSERT_FALSE(seen.Held.empty());
    EXPECT_EQ(seen.Held.front().first, Culprit);
    EXPECT_DOUBLE_EQ(seen.Held.front().second, 3.0);
}

// Without a schedule the report's lines are summed over the periods, as before.
TEST(LateNodeVerdict, WithoutAScheduleTheLinesAreSummed)
{
    const ThreadInWindow seen = Explain(Read(HeldOnItsProcessor(Culprit), false));
    ASSERT_TRUE(seen.Seen);
    EXPECT_FALSE(seen.Chained);
    EXPECT_TRUE(seen.Chain.empty());
    ASSERT_FALSE(seen.Held.empty());
    EXPECT_EQ(seen.Held.front().first, Culprit);
    EXPECT_DOUBLE_EQ(seen.Held.front().second, 3.5);  // from its switch-in at +500 to the data thread's at +4000
}

}  // namespace
}  // namespace monitor
