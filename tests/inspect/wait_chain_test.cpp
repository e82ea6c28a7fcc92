// The verdict with a schedule side file beside the report: reports and
// schedules written by hand, one late period each, whose kind the verdict
// must name with the right thread or the disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "inspection.h"
#include "json_output.h"
#include "support/report_text.h"
#include "schedule_file.h"
#include "thread_names_file.h"
#include "verdict_text.h"

namespace inspect {
namespace {

namespace fs = std::filesystem;

// The ids are hexadecimal here and in both files, but the thread descriptions give them in
// decimal: 0x300 reads as tid 768.
constexpr uint32_t Engine = 0x100;  // process 10, on processor 3, named by the host
constexpr uint32_t Server = 0x200;  // the audio server's thread: process 50, processor 5
constexpr uint32_t Culprit = 0x300; // process 70, SCHED_FIFO 90
constexpr uint32_t Holder = 0x400;  // the engine's own process, processor 7
constexpr uint32_t Spinner = 0x500; // process 80, nice 0
constexpr uint32_t Normal = 0x600;  // process 80, nice 0
constexpr int Nominal = 5000;
constexpr int Periods = 8;
// Counted from 0, so five normal periods come before the late one. It runs from 25000 to 39000 us,
// and the capture ends at 49000.
constexpr int LateIndex = 5;
constexpr int LateUs = 14000;       // 9000 over nominal
// The schedule's clock reads this much more than the report's.
constexpr double Offset = 250.5;

// At is in microseconds from the start of the capture. State tells how Old left: "wait" asleep,
// "disk" asleep for the disk, "ready" pushed off while it could still run. The priorities are the
// kernel's, where lower is more urgent: SCHED_FIFO n is 99 - n, so Culprit's 90 is 9 and the
// engine's 10 is 89, and nice 0 is 120.
struct Switch {
    double At;
    int Cpu;
    uint32_t Old;
    uint32_t New;
    const char* State;
    const char* Reason;
    int OldPriority;
    int NewPriority;
};

// Wakes go into the schedule only; the report has no line for them. Waker 0 is used where no named
// thread does the waking, as for a timer or a finished page-in.
struct Wake {
    double At;
    uint32_t Waker;
    uint32_t Wakee;
    int Cpu;
};

// At is where the interrupt begins, Us how long it takes. These go into the report only, and no
// processor is given for them.
struct Interrupt {
    double At;
    int Us;
};

// A capture in both files: the report's lines and the schedule's.
struct Capture {
    // Has to be final before Start is first called, because the start of each later period is
    // summed from it.
    std::vector<int> Lengths = std::vector<int>(Periods, Nominal);
    std::vector<Switch> Switches;
    std::vector<Wake> Wakes;
    std::vector<Interrupt> Dpcs;
    // The host names the holder too, and the file has no thread lines for
    // the host's threads (they were not looked up in time).
    bool HostNamesHolder = false;

    // Period counts from 0, and Periods itself is allowed: Start(8) is the end of the last period,
    // which the schedule needs for its closing edge.
    double Start(int period) const
    {
        double at = 0;
        for (int i = 0; i < period; ++i) {
            at += Lengths[static_cast<size_t>(i)];
        }
        return at;
    }

    // The engine runs 300 us after its edge, sleeps, and is woken by the
    // server's thread 10 us before the next, which its timer woke 30 us
    // before. `to` is where the period ends.
    void Cycle(double start, double to, bool run = true)
    {
        // Pass run as false when the caller has already put the engine to sleep, or it would be
        // switched out twice. Start is then not used.
        if (run) {
            Switches.push_back({start + 300, 3, Engine, 0, "wait", "user", 89, 120});
        }
        Switches.push_back({to - 25, 5, 0, Server, "-", "-", 120, 79});
        // These times make the usual values the verdict quotes: asleep from 300 to 4990 us is 4.7
        // ms, and ready from the wake at -10 to the switch at -5 is 5 us.
        Wakes.push_back({to - 10, Server, Engine, 3});
        Switches.push_back({to - 8, 5, Server, 0, "wait", "user", 79, 120});
        // Leaves the engine on its processor at the edge, so the next period begins with it
        // running and the report can list it as running there.
        Switches.push_back({to - 5, 3, 0, Engine, "-", "-", 120, 89});
    }
};

std::string Hex(uint32_t tid)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%x", static_cast<unsigned>(tid));
    return text;
}

// Renders the capture as a report, period by period: the event lines in order of time, then the
// length, the interrupt totals and the closing edge. Wakes, processors, states and priorities are
// left out, so those facts can reach the verdict only through the schedule.
std::string ReportText(const Capture& capture)
{
    std::string body;
    // The stamp of the capture's start. The length is added before an edge is written, so the
    // first one reads 6000.
    long long edge = 1000;
    for (int p = 0; p < Periods; ++p) {
        const double start = capture.Start(p);
        const int us = capture.Lengths[static_cast<size_t>(p)];
        const double end = start + us;
        // Sorts the events by time, since the switches are not pushed in order and interrupts come
        // from a list of their own. Lines of the same time are appended to one entry, so none is
        // lost.
        std::map<double, std::string> lines;
        for (const Switch& s : capture.Switches) {
            // The end is excluded: an event exactly on an edge belongs to the period that starts
            // there and is written once.
            if (s.At >= start && s.At < end) {
                // Only the engine, thread 0 and, on request, the holder get a name. Other threads
                // stay bare, so their names in a verdict must come from a side file.
                auto name = [&capture](uint32_t tid) {
                    char text[48];
                    std::snprintf(text, sizeof(text), "tid=0x%04x%s", static_cast<unsigned>(tid),
                                  tid == Engine                                ? " (Engine)"
                                  : tid == Holder && capture.HostNamesHolder ? " (Worker)"
                                  : tid == 0                                   ? " (SYSTEM)"
                                                                               : "");
                    return std::string(text);
                };
                // The time is whole microseconds into the period, not into the capture: a switch
                // at 25300 in the late period is written as 300us.
                lines[s.At] += std::to_string(static_cast<int>(s.At - start)) + "us: CSWITCH: " + name(s.Old) +
                               " ran for 0 us, yielded to " + name(s.New) + "\n";
            }
        }
        int dpc = 0;
        for (const Interrupt& i : capture.Dpcs) {
            if (i.At >= start && i.At < end) {
                dpc += i.Us;
                lines[i.At] += std::to_string(static_cast<int>(i.At - start)) + "us: DPC: Duration=" + std::to_string(i.Us) +
                               " us, Driver=net.sys, Routine=00500010\n";
            }
        }
        for (const auto& line : lines) {
            body += line.second;
        }
        edge += us;
        char length[128];
        std::snprintf(length, sizeof(length), "\t*** VEXO Period was %d ticks/%d us/%.02f ms\n", us, us, us / 1000.0);
        // The totals must agree with the lines above them: 80 interrupts of 100 us in the late
        // period give 8000 us and, in whole percent of 14000, 57. The driver line appears only
        // when there is interrupt time.
        body += std::string("\n") + length + "\t*** ISR time this period was 0 us (0 percent of period):\n" +
                "\t*** DPC time this period was " + std::to_string(dpc) + " us (" + std::to_string(dpc * 100 / us) +
                " percent of period):\n" + (dpc > 0 ? "\t\t DPC: net.sys -> " + std::to_string(dpc) + " us\n" : "") +
                "\nVEXO_BUFFER_EDGE @ time " + std::to_string(edge) + "\n0us: Threads running: tid=0100 (Engine)\n";
    }
    return inspect_test::Crlf(inspect_test::Header() + body + inspect_test::Footer());
}

// Moves a capture time to the schedule's clock, so 0 becomes 250.500. The shift makes sure the two
// files are matched by their edges and not by equal numbers.
std::string Time(double us)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.3f", us + Offset);
    return text;
}

std::string ScheduleFileText(const Capture& capture)
{
    // Keyed by capture time so that the file comes out in order. A multimap keeps entries of equal
    // time in the order they were added: edges, then switches, then wakes.
    std::multimap<double, std::string> lines;
    // One edge more than there are periods, since the last period needs its end as well: nine
    // edges for eight periods.
    for (int p = 0; p <= Periods; ++p) {
        lines.emplace(capture.Start(p), "edge\t" + Time(capture.Start(p)) + "\n");
    }
    auto priority = [](int value) { return value < 0 ? std::string("-") : std::to_string(value); };
    for (const Switch& s : capture.Switches) {
        lines.emplace(s.At, "switch\t" + Time(s.At) + "\t" + std::to_string(s.Cpu) + "\t" + Hex(s.Old) + "\t" + Hex(s.New) +
                                "\t" + s.State + "\t" + s.Reason + "\t" + priority(s.OldPriority) + "\t" +
                                priority(s.NewPriority) + "\n");
    }
    for (const Wake& w : capture.Wakes) {
        lines.emplace(w.At, "wake\t" + Time(w.At) + "\t" + Hex(w.Waker) + "\t" + Hex(w.Wakee) + "\t" + std::to_string(w.Cpu) +
                                "\t0\n");
    }
    std::string text = "Kestov schedule 1\nrate\t1000000\n";
    // These two lines are what puts the engine and the holder in process 10; without them the file
    // does not say that they belong together.
    if (!capture.HostNamesHolder) {
        text += "thread\t100\t10\tSCHED_FIFO\t10\tengine\thost\n";
        text += "thread\t400\t10\tSCHED_OTHER\t0\tworker\thost\n";
    }
    // Normal (0x600) and the waker 0x700 get no thread line, so the schedule has no name for them.
    text += "thread\t200\t50\tSCHED_FIFO\t20\tjackd\tjackd\n";
    text += "thread\t300\t70\tSCHED_FIFO\t90\tculprit\tculprit\n";
    text += "thread\t500\t80\tSCHED_OTHER\t0\tspinner\tspinner\n";
    for (const auto& line : lines) {
        text += line.second;
    }
    // Ends the file with a keyword the reader does not know. It must be passed over without a
    // diagnostic, which the test of the cases asserts.
    return text + "unknown\tkeyword\n";
}

// Every period runs the usual cycle; the late one is what `late` makes it.
template <typename Late>
Capture Build(Late late)
{
    Capture capture;
    // Set before the loop, because it moves the start of the periods after the late one.
    capture.Lengths[LateIndex] = LateUs;
    for (int p = 0; p < Periods; ++p) {
        const double start = capture.Start(p);
        const double end = capture.Start(p + 1);
        if (p == LateIndex) {
            // The callback gets 25000 and 39000 and must leave the engine running at the end, as
            // Cycle does, for the next period to begin as usual.
            late(capture, start, end);
        } else {
            capture.Cycle(start, end);
        }
    }
    return capture;
}

// Holder, holding the lock, is preempted by Spinner at +50; the engine
// blocks on the lock at +100 and gets it at +9110.
Capture LockHolderCapture()
{
    return Build([](Capture& c, double start, double end) {
        // "ready" marks the holder as pushed off rather than asleep, which is what makes Spinner
        // the culprit. The engine then sleeps from 100 to 9110 us, the 9.0 ms of the sentence.
        c.Switches.push_back({start + 50, 7, Holder, Spinner, "ready", "-", 120, 120});
        c.Switches.push_back({start + 100, 3, Engine, 0, "wait", "user", 89, 120});
        c.Switches.push_back({start + 9100, 7, Spinner, Holder, "ready", "-", 120, 120});
        c.Wakes.push_back({start + 9110, Holder, Engine, 3});
        c.Switches.push_back({start + 9115, 3, 0, Engine, "-", "-", 120, 89});
        c.Switches.push_back({start + 9400, 3, Engine, 0, "wait", "user", 89, 120});
        // The engine went to sleep at 9400 above, so only the end of the cycle is added: the
        // server's wake and the switch back in before the edge.
        c.Cycle(start, end, false);
    });
}

// What is written to both files; Why and Culprit are what the verdict must give. Words is looked
// for anywhere in the sentence, and nullptr leaves the sentence unchecked.
struct ChainCase {
    const char* Name;
    Capture What;
    Cause Why;
    uint32_t Culprit;      // 0: none
    const char* Words;     // a piece the verdict's sentence holds
};

// Builds the captures anew on each call. Three later tests take the first entry by its index, so
// the case of the server's thread has to stay in front.
std::vector<ChainCase> Cases()
{
    return {
        {"the server's thread held off its processor",
         Build([](Capture& c, double start, double end) {
             // Culprit takes the server's processor 40 us before the
             // server's timer fires, and keeps it 9000 us.
             c.Switches.push_back({start + 300, 3, Engine, 0, "wait", "user", 89, 120});
             c.Switches.push_back({end - 9045, 5, 0, Culprit, "-", "-", 120, 9});
             // The server is ready from here until it gets its processor at 25 us before the edge:
             // 9030 - 25 = 9005 us, the 9.0 ms of the sentence.
             c.Wakes.push_back({end - 9030, 0, Server, 5});
             c.Switches.push_back({end - 25, 5, Culprit, Server, "wait", "user", 9, 79});
             // Written out instead of calling Cycle, which would bring the server in from the idle
             // thread and not from Culprit.
             c.Wakes.push_back({end - 10, Server, Engine, 3});
             c.Switches.push_back({end - 8, 5, Server, 0, "wait", "user", 79, 120});
             c.Switches.push_back({end - 5, 3, 0, Engine, "-", "-", 120, 89});
         }),
         Cause::WokenLate, Culprit,
         "which stood ready 9.0 ms while tid=0300 (tid 768, thread 'culprit' of process culprit (pid 70), SCHED_FIFO 90) "
         "ran on processor 5"},
        {"a lock holder of its own process held off", LockHolderCapture(),
         Cause::WaitedForThread, Spinner,
         "the engine waited 9.0 ms for tid=0400 (tid 1024, thread 'worker' of process host (pid 10), SCHED_OTHER) "
         "(its own process), which tid=0500 (tid 1280, thread 'spinner' of process spinner (pid 80), SCHED_OTHER) kept "
         "off processor 7 for 9.0 ms"},
        {"a lock holder the host named, of a process the file does not give",
         [] {
             // The same events with two facts changed: the host names the holder, and the file no
             // longer gives its process or the engine's. The verdict must still call it the
             // engine's own process.
             Capture c = LockHolderCapture();
             c.HostNamesHolder = true;
             return c;
         }(),
         Cause::WaitedForThread, Spinner, "the engine waited 9.0 ms for tid=0400 (Worker) (its own process)"},
        {"pages read in",
         Build([](Capture& c, double start, double end) {
             // 100 page-ins: 84 us asleep, 1 us ready, 5 us of work between them.
             for (int i = 0; i < 100; ++i) {
                 // A hundred rounds of 90 us, of which 84 are asleep: 8.4 ms in 100 waits. The
                 // last one brings the engine back at 9295.
                 const double at = start + 300 + i * 90;
                 c.Switches.push_back({at, 3, Engine, 0, "disk", "pagein", 89, 120});
                 c.Wakes.push_back({at + 84, 0, Engine, 3});
                 c.Switches.push_back({at + 85, 3, 0, Engine, "-", "-", 120, 89});
             }
             // The shifted start puts the cycle's own sleep at 9300, after the last page-in. With
             // the plain start the engine would leave its processor at 300, in the middle of the
             // first.
             c.Cycle(start + 9000, end);
         }),
         Cause::Disk, 0, "the engine waited 8.4 ms in 100 waits, all for pages read in"},
        {"write and fsync",
         Build([](Capture& c, double start, double end) {
             for (int i = 0; i < 3; ++i) {
                 // Three sleeps of 2990 us, about 9.0 ms. The usual is 0 because the normal cycle
                 // sleeps in state "wait", never "disk". The last ends at 9320, so the cycle below
                 // is shifted to sleep at 9330.
                 const double at = start + 300 + i * 3010;
                 c.Switches.push_back({at, 3, Engine, 0, "disk", "io", 89, 120});
                 c.Wakes.push_back({at + 2990, 0x700, Engine, 3});
                 c.Switches.push_back({at + 3000, 3, 0, Engine, "-", "-", 120, 89});
             }
             c.Cycle(start + 9030, end);
         }),
         Cause::Disk, 0, "the engine waited 9.0 ms in 3 waits, usual 0 us"},
        {"a real-time thread on the engine's processor",
         Build([](Capture& c, double start, double end) {
             // "ready" is what sets this apart from a sleep: the engine could have run from 100 to
             // 9100 us, but Culprit had its processor. The usual 5 us are the gap between wake and
             // switch in a normal cycle.
             c.Switches.push_back({start + 100, 3, Engine, Culprit, "ready", "-", 89, 9});
             c.Switches.push_back({start + 9100, 3, Culprit, Engine, "wait", "user", 9, 89});
             c.Cycle(start + 9000, end);
         }),
         Cause::AnotherThread, Culprit, "SCHED_FIFO 90) held processor 3 for 9.0 ms while the engine stood ready 9.0 ms for it, usual 5 us"},
        {"a sleep while a normal thread fills the processor",
         Build([](Capture& c, double start, double end) {
             // The engine sleeps 9000 us in its callback; Normal runs on
             // its processor meanwhile but holds nothing back.
             c.Switches.push_back({start + 100, 3, Engine, Normal, "wait", "user", 89, 120});
             // The sleep ends here and the engine is back 1 us later, so Normal delayed it by next
             // to nothing. Two sleeps, 100 to 9100 and 9300 to 13990, make 13690 us, the 13.7 ms
             // of the sentence.
             c.Wakes.push_back({start + 9100, Normal, Engine, 3});
             c.Switches.push_back({start + 9101, 3, Normal, Engine, "ready", "-", 120, 89});
             c.Switches.push_back({start + 9300, 3, Engine, Normal, "wait", "user", 89, 120});
             c.Cycle(start + 9000, end, false);
         }),
         Cause::EngineWaited, 0, "the engine thread slept 13.7 ms in 2 waits (a lock, a poll, a sleep), usual 4.7 ms"},
        {"a sleep while interrupts flood another processor",
         Build([](Capture& c, double start, double end) {
             c.Switches.push_back({start + 100, 3, Engine, 0, "wait", "user", 89, 120});
             // The interrupts run from 200 to 8990 us, wholly inside the engine's sleep. Their
             // 8000 us would look like the cause by size alone, yet they hold back nothing that
             // could run.
             for (int i = 0; i < 80; ++i) {
                 c.Dpcs.push_back({start + 200 + i * 110, 100});
             }
             c.Wakes.push_back({start + 9100, 0, Engine, 3});
             c.Switches.push_back({start + 9101, 3, 0, Engine, "-", "-", 120, 89});
             c.Switches.push_back({start + 9300, 3, Engine, 0, "wait", "user", 89, 120});
             c.Cycle(start + 9000, end, false);
         }),
         Cause::EngineWaited, 0, nullptr},
        {"interrupts while the engine runs",
         Build([](Capture& c, double start, double end) {
             // The same interrupts as in the case above, but the engine is on its processor until
             // 9300, so their 8.0 ms now count against it.
             for (int i = 0; i < 80; ++i) {
                 c.Dpcs.push_back({start + 200 + i * 110, 100});
             }
             c.Switches.push_back({start + 9300, 3, Engine, 0, "wait", "user", 89, 120});
             c.Cycle(start + 9000, end, false);
         }),
         Cause::Interrupts, 0, "ISRs and DPCs took 8.0 ms while the engine ran or stood ready"},
        {"the engine's own work",
         Build([](Capture& c, double start, double end) {
             // Nothing but a long run: 9300 us on the processor before the first sleep, against
             // the usual 300.
             c.Switches.push_back({start + 9300, 3, Engine, 0, "wait", "user", 89, 120});
             c.Cycle(start + 9000, end, false);
         }),
         Cause::EngineWork, 0, "the engine's own processing ran 9.3 ms, usual 0.30 ms"},
    };
}

class WaitChain : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps tests that run in parallel processes apart; within one process the
        // folder is made and removed around each test.
        Folder = fs::temp_directory_path() / ("kestov-chain-" + std::to_string(getpid()));
        fs::create_directories(Folder);
    }
    void TearDown() override
    {
        // With an error code, remove_all reports a failure there instead of throwing out of
        // TearDown.
        std::error_code ignored;
        fs::remove_all(Folder, ignored);
    }

    // The report as read beside its schedule.
    Report Read(const Capture& capture, bool withSchedule = true) const
    {
        const std::string path = (Folder / "Kestov_chain.txt").string();
        std::ofstream(path, std::ios::binary) << ReportText(capture);
        // Without a schedule, one left by an earlier call in the same test is not removed and
        // would still be found. Do not mix the two kinds in one test.
        if (withSchedule) {
            std::ofstream(SchedulePath(path), std::ios::binary) << ScheduleFileText(capture);
        }
        std::ifstream in(path, std::ios::binary);
        Report report = ReadReport(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        // The schedule is joined to a report already read, and the result must match whether a
        // file was written. This also catches a schedule that is there but is refused.
        EXPECT_EQ(AddScheduleFile(path, report), withSchedule);
        return report;
    }

    fs::path Folder;
};

TEST_F(WaitChain, EachKindIsNamedWithItsThreadOrTheDisk)
{
    for (const ChainCase& c : Cases()) {
        SCOPED_TRACE(c.Name);
        const Report report = Read(c.What);
        // An ASSERT ends the whole test, so the cases after a failing one are not run; the trace
        // above names the one that failed.
        ASSERT_TRUE(report.Sched.Present);
        ASSERT_TRUE(report.Diagnostics.empty()) << report.Diagnostics[0].Message;
        const Inspection inspection = Inspect(report, InspectOptions());
        ASSERT_EQ(inspection.EngineThread, Engine);
        // Must be exactly one, both for the index below and to show that the seven normal periods
        // are not taken for late.
        ASSERT_EQ(inspection.LatePeriods.size(), 1u);
        const LatePeriod& late = inspection.LatePeriods[0];
        EXPECT_EQ(late.Period, static_cast<uint32_t>(LateIndex));
        ASSERT_TRUE(late.States.Known);
        // Compares the names, so a failure prints words instead of enum numbers. The std::string
        // makes it a comparison of content even if the names are plain character pointers.
        EXPECT_EQ(CauseName(late.Why), std::string(CauseName(c.Why))) << CausesText(report, late);
        EXPECT_EQ(late.HasCulprit, c.Culprit != 0) << CausesText(report, late);
        if (c.Culprit != 0) {
            EXPECT_EQ(late.Culprit, c.Culprit);
        }
        if (c.Words != nullptr) {
            EXPECT_NE(CausesText(report, late).find(c.Words), std::string::npos) << CausesText(report, late);
        }
    }
}

// Without the side file the same report reads as it always has.
TEST_F(WaitChain, AReportWithoutItsScheduleReadsAsBefore)
{
    const Report report = Read(Cases()[0].What, false);
    EXPECT_FALSE(report.Sched.Present);
    const Inspection inspection = Inspect(report, InspectOptions());
    ASSERT_EQ(inspection.LatePeriods.size(), 1u);
    EXPECT_FALSE(inspection.LatePeriods[0].States.Known);
    // The switch lines still show the engine asleep, but the report does not say who woke it, so
    // the verdict stops at the wait and does not reach Culprit.
    EXPECT_EQ(inspection.LatePeriods[0].Why, Cause::EngineWaited);
}

// The JSON carries the chain: the waker, what held it and on which processor.
TEST_F(WaitChain, TheJsonHoldsTheChain)
{
    const Report report = Read(Cases()[0].What);
    const Inspection inspection = Inspect(report, InspectOptions());
    std::ostringstream out;
    WriteJson(out, report, inspection, OutputOptions());
    // Parsing throws on malformed output, which fails the test before any field is looked at.
    const nlohmann::json json = nlohmann::json::parse(out.str());
    const nlohmann::json& late = json["latePeriods"][0];
    EXPECT_EQ(late["causeId"], "wokenLate");
    EXPECT_EQ(late["culprit"]["tid"], Culprit);
    EXPECT_EQ(late["culprit"]["policy"], "SCHED_FIFO");
    // The policy's own priority, from the thread line. Further down kernelPriority is 9 for the
    // same thread, 99 - 90, from the switch line.
    EXPECT_EQ(late["culprit"]["priority"], 90);
    const nlohmann::json& waker = late["states"]["waker"];
    EXPECT_EQ(waker["tid"], Server);
    EXPECT_EQ(waker["process"], "jackd");
    EXPECT_EQ(waker["ownProcess"], false);
    EXPECT_EQ(waker["readyUs"], 9005.0);  // woken 9030 us before the edge, on its processor 25 before
    EXPECT_EQ(waker["heldBy"]["tid"], Culprit);
    EXPECT_EQ(waker["heldBy"]["cpu"], 5);
    EXPECT_EQ(waker["heldBy"]["kernelPriority"], 9);
    // Only a lower bound: the time blamed must be near the 9000 us over nominal, while its exact
    // value is left open.
    EXPECT_GT(late["causeUs"]["wokenLate"].get<double>(), 8000.0);
}

// A thread the host did not name is named from the schedule, over what the
// monitor's names file says of it; the host's names stand.
TEST_F(WaitChain, TheScheduleNamesThreadsFirst)
{
    const Capture capture = Cases()[0].What;
    const std::string path = (Folder / "Kestov_chain.txt").string();
    std::ofstream(path, std::ios::binary) << ReportText(capture);
    std::ofstream(SchedulePath(path), std::ios::binary) << ScheduleFileText(capture);
    // Claims names for three threads: one the schedule also names, one it does not, and one the
    // host names in the report.
    std::ofstream(ThreadNamesPath(path), std::ios::binary)
        << "Kestov thread names 1\n200\tfrom the monitor\n600\tonly the monitor\n100\tnot the host's\n";
    std::ifstream in(path, std::ios::binary);
    Report report = ReadReport(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    // Read before the schedule, so the schedule's name has to replace one that is already in
    // place.
    AddThreadNamesFile(path, report);
    ASSERT_TRUE(AddScheduleFile(path, report));
    EXPECT_EQ(*ThreadName(report, Server), "tid 512, thread 'jackd' of process jackd (pid 50), SCHED_FIFO 20");
    // The schedule has no thread line for this one, so the name from the monitor's file remains.
    EXPECT_EQ(*ThreadName(report, Normal), "only the monitor");
    EXPECT_EQ(*ThreadName(report, Engine), "Engine");
}

TEST(ScheduleFile, LinesAndTheJoin)
{
    // One line of each kind beside lines that must be dropped without spoiling their neighbours. A
    // "-" stands for a field not known and leaves an earlier value in place.
    const ScheduleText file = ParseSchedule(
        "Kestov schedule 1\n"
        "rate\t1000000000\n"
        "edge\t100.000\n"
        "thread\t494d\t18760\tSCHED_FIFO\t88\tpipewire\tpipewire\n"
        "thread\t12\t-\t-\t-\t-\t-\n"
        "thread\t494d\t-\t-\t-\tdata-loop.0\t-\n"  // renamed: the last name, the rest as before
        "wake\t4310.250\t494d\t4a10\t11\t3\n"
        "switch\t4321.004\t11\t0\t4a10\t-\t-\t120\t40\n"
        "switch\tx\t11\t0\t4a10\t-\t-\t120\t40\n"       // out of form
        "switch\t4400.000\t11\t4a10\t0\tsleepy\t-\t40\t120\n"  // a state not known
        "edge\t5100.000\n"
        "later\tfields\n"
        "edge\t9999.000");                                // cut short: not read
    // ASSERTs, because the lines below index into these lists. Of three switch lines one is kept,
    // and of three edges two, since the last has no line end.
    ASSERT_TRUE(file.Titled);
    ASSERT_EQ(file.Edges.size(), 2u);
    ASSERT_EQ(file.Facts.Switches.size(), 1u);
    ASSERT_EQ(file.Facts.Wakes.size(), 1u);
    ASSERT_EQ(file.Facts.Threads.size(), 2u);
    // The second line for 494d changes only the thread's name; process, policy and priority come
    // from the first. Thread 12 has nothing but dashes, so only its id is left, in decimal.
    EXPECT_EQ(DescribeScheduleThread(file.Facts.Threads.at(0x494d)),
              "tid 18765, thread 'data-loop.0' of process pipewire (pid 18760), SCHED_FIFO 88");
    EXPECT_EQ(DescribeScheduleThread(file.Facts.Threads.at(0x12)), "tid 18");

    Report report = ReadReport(inspect_test::SessionReport());
    ASSERT_TRUE(JoinSchedule(file, report));
    // The file's first edge, 100, becomes time 0 of the report: 4321.004 - 100 = 4221.004. The
    // wake below moves by the same amount.
    EXPECT_DOUBLE_EQ(report.Sched.Switches[0].AtUs, 4221.004);
    EXPECT_EQ(report.Sched.Switches[0].Cpu, 11);
    EXPECT_EQ(report.Sched.Switches[0].NewPriority, 40);
    EXPECT_DOUBLE_EQ(report.Sched.Wakes[0].AtUs, 4210.25);

    EXPECT_FALSE(ParseSchedule("Kestov schedule 2\nedge\t0.000\n").Titled);
    Report other = ReadReport(inspect_test::SessionReport());
    // The title is right but there is no edge, so nothing ties the file's clock to the report's
    // and the join must refuse.
    EXPECT_FALSE(JoinSchedule(ParseSchedule("Kestov schedule 1\nrate\t1\n"), other));
    EXPECT_EQ(SchedulePath("a/Kestov_1.txt"), "a/Kestov_1.sched");
}

}  // namespace
}  // namespace inspect
