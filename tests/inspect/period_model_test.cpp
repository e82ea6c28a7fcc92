// A report read into periods, markers and tallies, and the problems of bad
// input with their line numbers.
#include <gtest/gtest.h>

#include "period_model.h"
#include "support/report_text.h"

namespace inspect {
namespace {

using inspect_test::Crlf;

using inspect_test::Header;
using inspect_test::SessionBody;
using inspect_test::SessionReport;

// Flattens one period's routine times into pairs that compare in one go. The period itself holds
// only FirstRoutine and RoutineCount, which mark its entries in Report.Routines; each entry's
// Driver is an index into Report.Drivers. The period index counts from 0. The entries' order is
// kept, so a change of order fails a test too.
std::vector<std::pair<std::string, double>> RoutinesOf(const Report& report, size_t period)
{
    std::vector<std::pair<std::string, double>> routines;
    const Period& p = report.Periods[period];
    for (uint32_t i = 0; i < p.RoutineCount; ++i) {
        const RoutineTime& routine = report.Routines[p.FirstRoutine + i];
        routines.emplace_back(std::string(KindName(routine.Kind)) + " " + report.Drivers[routine.Driver], routine.Us);
    }
    return routines;
}

// The same slicing as in RoutinesOf, over Report.Threads, giving thread ids with their
// microseconds inside the period.
std::vector<std::pair<uint32_t, double>> ThreadsOf(const Report& report, size_t period)
{
    std::vector<std::pair<uint32_t, double>> threads;
    const Period& p = report.Periods[period];
    for (uint32_t i = 0; i < p.ThreadCount; ++i) {
        threads.emplace_back(report.Threads[p.FirstThread + i].Thread, report.Threads[p.FirstThread + i].Us);
    }
    return threads;
}

// Cuts the period's part out of Report.Running by first index and count; a count of 0 gives an
// empty vector.
std::vector<uint32_t> RunningOf(const Report& report, size_t period)
{
    const Period& p = report.Periods[period];
    return std::vector<uint32_t>(report.Running.begin() + p.FirstRunning,
                                 report.Running.begin() + p.FirstRunning + p.RunningCount);
}

class SessionPeriods : public ::testing::Test {
protected:
    // googletest builds a new fixture for each test, so the session is read afresh every time.
    const Report Session = ReadReport(SessionReport());
};

TEST_F(SessionPeriods, EachSummaryIsAPeriod)
{
    struct Expected {
        size_t Line;
        uint32_t Ticks;
        double Us, Ms, Isr, Dpc, Timer, Start;
        uint64_t EndTick;
        uint32_t EventLines, OrderMessages, VideoSyncs;
        bool EngineError;
        DeckState Deck;
    };
    const Expected expected[] = {
        {16, 10000, 1000, 1.00, 20, 50, 0, 0, 110000, 4, 0, 0, false, DeckState::Stopped},
        {29, 10000, 1000, 1.00, 22, 50, 10, 1000, 120000, 4, 0, 0, false, DeckState::Stopped},
        {45, 15000, 1500, 1.50, 420, 55, 0, 2000, 135000, 3, 1, 1, false, DeckState::Stopped},
        {59, 10000, 1000, 1.00, 20, 60, 8, 3500, 145000, 4, 0, 0, false, DeckState::Changed},
        {74, 10500, 1050, 1.05, 25, 300, 0, 4500, 155500, 2, 0, 0, true, DeckState::Running},
        {87, 12500, 1250, 1.25, 21, 50, 0, 5550, 168000, 4, 0, 0, false, DeckState::Running},
    };
    // An ASSERT, as the loop would index past the end of a shorter list.
    ASSERT_EQ(Session.Periods.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const Period& period = Session.Periods[i];
        const Expected& e = expected[i];
        SCOPED_TRACE("period " + std::to_string(i + 1));
        EXPECT_EQ(period.Line, e.Line);
        EXPECT_EQ(period.Ticks, e.Ticks);
        EXPECT_EQ(period.Us, e.Us);
        // Fractions such as 1.05 have no exact double, so a difference in the last bits is allowed
        // here; the other figures are whole numbers and compare exactly.
        EXPECT_DOUBLE_EQ(period.Ms, e.Ms);
        EXPECT_EQ(period.IsrUs, e.Isr);
        EXPECT_EQ(period.DpcUs, e.Dpc);
        EXPECT_EQ(period.TimerDpcUs, e.Timer);
        EXPECT_EQ(period.StartUs, e.Start);
        EXPECT_EQ(period.EndTick, e.EndTick);
        EXPECT_EQ(period.EventLines, e.EventLines);
        EXPECT_EQ(period.OrderMessages, e.OrderMessages);
        EXPECT_EQ(period.VideoSyncs, e.VideoSyncs);
        EXPECT_EQ(period.EngineError, e.EngineError);
        EXPECT_EQ(period.Deck, e.Deck);
    }
    EXPECT_TRUE(Session.Diagnostics.empty());
    EXPECT_EQ(Session.LineCount, 103u);
    EXPECT_FALSE(Session.CutShort);
    EXPECT_EQ(Session.OrderMessages, 1u);
}

TEST_F(SessionPeriods, FrameAndTallies)
{
    EXPECT_TRUE(Session.TitleSeen);
    EXPECT_EQ(Session.TraceFiles, (std::vector<std::string>{"C:\\Temp\\KSV_kernel.etl", "C:\\Temp\\KSV_private.etl"}));
    // inspect::Footer is the type of the tallies that were read; inspect_test::Footer() is the
    // function that supplies footer text for the reports built below.
    const inspect::Footer& tallies = Session.Tallies;
    EXPECT_TRUE(tallies.Present);
    EXPECT_EQ(tallies.Buffers, 4u);
    EXPECT_EQ(tallies.Events, 41u);
    EXPECT_EQ(tallies.Lost, 0u);
    EXPECT_EQ(tallies.ThreadEvents, 7u);
    EXPECT_EQ(tallies.InterruptEvents, 16u);
    EXPECT_EQ(tallies.ZentEvents, 13u);
    EXPECT_EQ(tallies.UnknownEvents, 0u);
}

TEST_F(SessionPeriods, DriverTimeIsSummedPerDriverAndKind)
{
    using Routines = std::vector<std::pair<std::string, double>>;
    // Timer DPC time is a kind of its own and is not added to DPC: period 4 has 60 us of DPC and 8
    // us of timer DPC, the same figures as in its summary.
    EXPECT_EQ(RoutinesOf(Session, 0), (Routines{{"ISR ndis.sys", 20}, {"DPC audiodrv.sys", 50}}));
    // Two DPC routines of one driver; a timer DPC by its address (TDPC).
    EXPECT_EQ(RoutinesOf(Session, 1), (Routines{{"ISR ndis.sys", 22}, {"DPC audiodrv.sys", 50}, {"TIMERDPC 0x00900000", 10}}));
    // A timer DPC by its driver (TDCP).
    EXPECT_EQ(RoutinesOf(Session, 3), (Routines{{"ISR ndis.sys", 20}, {"DPC audiodrv.sys", 60}, {"TIMERDPC storport.sys", 8}}));
}

TEST_F(SessionPeriods, ThreadsRunInsideEachPeriod)
{
    using Threads = std::vector<std::pair<uint32_t, double>>;
    // Mixer ran to 10 us past the edge, so 10 us of it fall in period 1
    // whatever its line says it ran; switched in again at 900 us, it runs
    // the last 100 us, all of period 2, and period 3 up to its switch-out.
    // The idle thread runs on every idle processor at once: no time of its
    // own.
    EXPECT_EQ(ThreadsOf(Session, 0), (Threads{{0x0a2c, 110}}));
    EXPECT_EQ(ThreadsOf(Session, 1), (Threads{{0x0a2c, 1000}}));
    // The switch behind the out-of-order message still counts.
    EXPECT_EQ(ThreadsOf(Session, 2), (Threads{{0x0a2c, 1400}}));
    // Two threads share period 6: 650 + 600 = 1250 us, its full length.
    EXPECT_EQ(ThreadsOf(Session, 5), (Threads{{0x0a2c, 650}, {0x1234, 600}}));

    EXPECT_EQ(RunningOf(Session, 0), (std::vector<uint32_t>{0x0a2c}));
    // The idle thread, tid 0, is kept in this list, though ThreadsOf shows no time for it.
    EXPECT_EQ(RunningOf(Session, 2), (std::vector<uint32_t>{0}));
    ASSERT_NE(ThreadName(Session, 0x1234), nullptr);
    EXPECT_EQ(*ThreadName(Session, 0x1234), "Loader");
    EXPECT_EQ(*ThreadName(Session, 0), "SYSTEM");
    // A thread without a known name gives a null pointer, not an empty string.
    EXPECT_EQ(ThreadName(Session, 0x0bcd), nullptr);
}

TEST_F(SessionPeriods, MarkersFallBeforeInOrAfterThePeriods)
{
    // Period is an index from 0, so 2 is period 3. It is compared only for InPeriod rows, and
    // TimeUs only where HasTime is true; the 0 in other rows is a filler.
    struct Expected {
        MarkerKind Kind;
        int32_t Code;
        size_t Line;
        Placement Where;
        uint32_t Period;
        bool HasTime;
        double TimeUs;
    };
    // Times count from the start of the first period: 2100 is 100 us into period 3, which starts
    // at 2000, and 5200 is 700 us into period 5, which starts at 4500. The last, 6950, lies past
    // 5550 + 1250 = 6800, the end of period 6, so no period holds it.
    const Expected expected[] = {
        // The report's first marker has no time prefix.
        {MarkerKind::DeckStop, 4, 9, Placement::BeforeFirstPeriod, 0, false, 0},
        {MarkerKind::VideoSync, 2, 40, Placement::InPeriod, 2, true, 2100},
        {MarkerKind::DeckStart, 3, 56, Placement::InPeriod, 3, true, 3900},
        {MarkerKind::EngineError, 5, 71, Placement::InPeriod, 4, true, 5200},
        {MarkerKind::Unknown, 9, 72, Placement::InPeriod, 4, true, 5210},
        {MarkerKind::DeckStop, 4, 96, Placement::Unfinished, 0, true, 6950},
    };
    ASSERT_EQ(Session.Markers.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const Marker& marker = Session.Markers[i];
        const Expected& e = expected[i];
        SCOPED_TRACE("marker at line " + std::to_string(e.Line));
        EXPECT_EQ(marker.Kind, e.Kind);
        EXPECT_EQ(marker.Code, e.Code);
        EXPECT_EQ(marker.Line, e.Line);
        EXPECT_EQ(marker.Where, e.Where);
        if (e.Where == Placement::InPeriod) {
            EXPECT_EQ(marker.Period, e.Period);
        }
        EXPECT_EQ(marker.HasTime, e.HasTime);
        if (e.HasTime) {
            EXPECT_EQ(marker.TimeUs, e.TimeUs);
        }
    }
    // Line 10 has an absolute time prefix: it comes before the first edge.
    EXPECT_EQ(Session.BeforeFirst.EventLines, 1u);
    EXPECT_EQ(Session.BeforeFirst.Markers, 1u);
    EXPECT_EQ(Session.Unfinished.EventLines, 1u);
    EXPECT_EQ(Session.Unfinished.Markers, 1u);
    EXPECT_FALSE(Session.Unfinished.EngineError);
}

// The state is worked out backwards from the first marker: a start means the deck stood stopped
// until then, a stop that it was running. Later periods carry the state forward, and Changed marks
// a period in which it flipped.
TEST(DeckStates, StateBeforeTheFirstMarkerIsTheOppositeOfIt)
{
    // Three periods at 1 tick a microsecond; markers as given per period.
    auto report = [](const std::string& first, const std::string& second, const std::string& third) {
        std::string body;
        const std::string markers[] = {first, second, third};
        for (int period = 0; period < 3; ++period) {
            // A period's markers go before its summary, which puts them inside it. The edges
            // below, 200, 300 and 400, are 100 ticks apart to agree with the period line.
            body += markers[period];
            body += "\n\t*** VEXO Period was 100 ticks/100 us/0.10 ms\n"
                    "\t*** ISR time this period was 0 us (0 percent of period):\n"
                    "\t*** DPC time this period was 0 us (0 percent of period):\n"
                    "\n"
                    "VEXO_BUFFER_EDGE @ time " + std::to_string(200 + 100 * period) + "\n"
                    "0us: Threads running: \n";
        }
        return ReadReport(Crlf(Header() + body + inspect_test::Footer()));
    };
    struct Case {
        const char* Name;
        std::string Markers[3];
        DeckState States[3];
    };
    // Both markers carry the same time, so when they share a period only their order in the text
    // tells which came first.
    const std::string start = "10us: KSV_DIAG_EVENT_DECK_START\n";
    const std::string stop = "10us: KSV_DIAG_EVENT_DECK_STOP\n";
    // With a stop and then a start in period 2, the deck runs before and after, yet the period is
    // Changed: flips inside it count, not just its state at the edges. With no marker at all there
    // is nothing to infer from, and every period stays Unknown.
    const Case cases[] = {
        {"no deck marker", {"", "", ""}, {DeckState::Unknown, DeckState::Unknown, DeckState::Unknown}},
        {"started in period 2", {"", start, ""}, {DeckState::Stopped, DeckState::Changed, DeckState::Running}},
        {"stopped in period 3", {"", "", stop}, {DeckState::Running, DeckState::Running, DeckState::Changed}},
        {"stopped and started in one period", {"", stop + start, ""},
         {DeckState::Running, DeckState::Changed, DeckState::Running}},
        // A start while running changes nothing.
        {"started twice", {start, start, ""}, {DeckState::Changed, DeckState::Running, DeckState::Running}},
    };
    for (const Case& c : cases) {
        const Report read = report(c.Markers[0], c.Markers[1], c.Markers[2]);
        ASSERT_EQ(read.Periods.size(), 3u) << c.Name;
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(read.Periods[i].Deck, c.States[i]) << c.Name << ", period " << i + 1;
        }
    }
}

// Two periods at 1 tick a microsecond, report lines 9 to 17 and 18 to 26.
const std::string FirstPeriod =
    "100us: ISR: Duration=10 us, Driver=a.sys, Routine=00001000\n"  //  9
    "\n"
    "\t*** VEXO Period was 1000 ticks/1000 us/1.00 ms\n"            // 11
    "\t*** ISR time this period was 10 us (1 percent of period):\n"
    "\t\t ISR: a.sys -> 10 us\n"
    "\t*** DPC time this period was 0 us (0 percent of period):\n"
    "\n"                                                            // 15
    "VEXO_BUFFER_EDGE @ time 2000\n"
    "0us: Threads running: \n";                                     // 17

const std::string SecondEvents =
    "200us: ISR: Duration=20 us, Driver=a.sys, Routine=00001000\n"  // 18
    "\n";
const std::string SecondSummary =
    "\t*** VEXO Period was 1000 ticks/1000 us/1.00 ms\n"            // 20
    "\t*** ISR time this period was 20 us (2 percent of period):\n"
    "\t\t ISR: a.sys -> 20 us\n"
    "\t*** DPC time this period was 0 us (0 percent of period):\n"
    "\n"
    "VEXO_BUFFER_EDGE @ time 3000\n"                                // 25
    "0us: Threads running: \n";

struct ProblemCase {
    // Also the test's name in googletest, so it must be unique and hold only letters, digits and
    // underscores.
    const char* Name;
    std::string Text;  // the report's bytes
    std::vector<std::pair<size_t, std::string>> Problems;
    // Periods kept: one whose summary is cut off or interrupted is left out, one with a mere
    // misformed routine line is not.
    size_t Periods;
    // True when the report stops after its header but before its footer is complete. The empty
    // file and the one that never gets past its header have it false.
    bool CutShort;
};

// Named by its case, not dumped as bytes.
void PrintTo(const ProblemCase& c, std::ostream* out)
{
    *out << c.Name;
}

class BadInput : public ::testing::TestWithParam<ProblemCase> {};

TEST_P(BadInput, IsReportedByLineAndTheRestIsRead)
{
    const ProblemCase& c = GetParam();
    const Report report = ReadReport(c.Text);
    std::vector<std::pair<size_t, std::string>> problems;
    for (const Diagnostic& diagnostic : report.Diagnostics) {
        problems.emplace_back(diagnostic.Line, diagnostic.Message);
    }
    // Whole lists are compared, so an extra, missing or reordered problem fails the case.
    EXPECT_EQ(problems, c.Problems);
    EXPECT_EQ(report.DiagnosticCount, c.Problems.size());
    EXPECT_EQ(report.Periods.size(), c.Periods);
    EXPECT_EQ(report.CutShort, c.CutShort);
}

const std::string Whole = Header() + FirstPeriod + SecondEvents + SecondSummary + inspect_test::Footer();

// Changes the first match only, in a copy, so Whole stays as it is. The text sought must be there:
// otherwise find returns npos and replace throws std::out_of_range. It must also be particular to
// the line meant, as the two periods look much alike.
std::string Replace(std::string text, const std::string& what, const std::string& with)
{
    text.replace(text.find(what), what.size(), with);
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Reports, BadInput,
    ::testing::Values(
        ProblemCase{"Clean", Crlf(Whole), {}, 2, false},
        ProblemCase{"EmptyFile", "", {{1, "the file is empty: no report in it"}}, 0, false},
        ProblemCase{"CutShortBeforeTheFooter",
                    Crlf(Header() + FirstPeriod + SecondEvents + SecondSummary),
                    {{26, "the report is cut short: no footer after the last line"}},
                    2,
                    true},
        ProblemCase{"CutShortInALine",
                    Crlf(Header() + FirstPeriod) + "200us: ISR: Dura",
                    {{18, "the report ends in the middle of this line (cut short); the line is not read"},
                     {18, "the report is cut short: no footer after the last line"}},
                    1,
                    true},
        ProblemCase{"CutShortInASummary",
                    Crlf(Header() + FirstPeriod + SecondEvents +
                         "\t*** VEXO Period was 1000 ticks/1000 us/1.00 ms\n"
                         "\t*** ISR time this period was 20 us (2 percent of period):\n"),
                    {{21, "the report is cut short in the period summary that begins at line 20; that period is left out"},
                     {21, "the report is cut short: no footer after the last line"}},
                    1,
                    true},
        ProblemCase{"CutShortInTheFooter",
                    Crlf(Header() + FirstPeriod + SecondEvents + SecondSummary + "\n\n" + inspect_test::Rule() +
                         "\nProcessed 4 buffers, 41 events.\n"),
                    {{30, "the report's footer is cut short"}},
                    2,
                    true},
        ProblemCase{"LineOutOfFormAmongEvents",
                    Crlf(Replace(Whole, "200us: ISR: Duration=20 us", "200us: ISR: Duration=20us")),
                    {{18, "not a line of the report's forms (the duration is not \"<n> us\"): "
                          "\"200us: ISR: Duration=20us, Driver=a.sys, Routine=00001000\""}},
                    2,
                    false},
        ProblemCase{"LineOutOfFormInASummaryIsSkipped",
                    Crlf(Replace(Whole, "\t\t ISR: a.sys -> 20 us", "\t\t ISR: a.sys -> 20")),
                    {{22, "not a line of the report's forms (the routine's time is not \"<n> us\"): "
                          "\"\\t\\t ISR: a.sys -> 20\""}},
                    2,
                    false},
        ProblemCase{"SummaryBrokenByAnEventLine",
                    Crlf(Replace(Whole, "\t\t ISR: a.sys -> 20 us\n",
                                 "250us: CSWITCH: tid=0x0001 ran for 0 us, yielded to tid=0x0002\n")),
                    {{22, "expected an ISR routine line or the DPC heading in the period summary that begins at "
                          "line 20; that period is left out"},
                     {23, "a line of a period summary outside one; left out"},
                     {25, "a line of a period summary outside one; left out"},
                     {26, "a line of a period summary outside one; left out"}},
                    1,
                    false},
        ProblemCase{"BufferEdgesThatDisagreeWithThePeriod",
                    Crlf(Replace(Whole, "VEXO_BUFFER_EDGE @ time 3000", "VEXO_BUFFER_EDGE @ time 3500")),
                    {{25, "this buffer edge is 1500 ticks after the previous one, but the period line (line 20) says "
                          "1000 ticks"}},
                    2,
                    false},
        ProblemCase{"LineFeedsWithoutCarriageReturns",
                    Whole,
                    {{1, "33 line(s) end in LF alone, not CR LF as the library writes them; read all the same"}},
                    2,
                    false},
        ProblemCase{"TextAfterTheFooter",
                    Crlf(Whole + "KSV_DIAG_EVENT_VSYNC\n"),
                    {{34, "text after the report's footer; left out"}},
                    2,
                    false},
        ProblemCase{"NoTitle",
                    Crlf(Replace(Whole, "**** Kestov Log File ***\n", "")),
                    {{7, "no title line \"**** Kestov Log File ***\" before the rule: this may not be a Kestov report"}},
                    2,
                    false},
        ProblemCase{"NotAReport",
                    Crlf("hello\nworld\n"),
                    {{1, "not a line of the report's forms (unknown line): \"hello\""},
                     {2, "not a line of the report's forms (unknown line): \"world\""},
                     {2, "the report ends in its header: no rule, no events"}},
                    0,
                    false}),
    [](const ::testing::TestParamInfo<ProblemCase>& param) { return std::string(param.param.Name); });

TEST(BadInput, ProblemsBeyondTheStoredOnesAreCounted)
{
    std::string body;
    // Five bad lines more than can be stored: the list stops at MaxDiagnostics while
    // DiagnosticCount goes on.
    for (size_t i = 0; i < MaxDiagnostics + 5; ++i) {
        body += "garbage\n";
    }
    const Report report = ReadReport(Crlf(Header() + body + inspect_test::Footer()));
    EXPECT_EQ(report.Diagnostics.size(), MaxDiagnostics);
    EXPECT_EQ(report.DiagnosticCount, MaxDiagnostics + 5);
    // The footer comes after all the bad lines, so a full list does not stop the reading.
    EXPECT_TRUE(report.Tallies.Present);
}

TEST(PeriodLengths, TicksOfTwoToThe31OrMoreAndWrappedEdges)
{
    // At 3000 ticks a microsecond. "%d" prints a period of 3e9 ticks
    // negative; the low 32 bits of the edges wrap
    // between the two buffer edges.
    const std::string body =
        "\n\t*** VEXO Period was -1294967296 ticks/1000000 us/1000.00 ms\n"
        "\t*** ISR time this period was 0 us (0 percent of period):\n"
        "\t*** DPC time this period was 0 us (0 percent of period):\n"
        "\n"
        "VEXO_BUFFER_EDGE @ time 4294965000\n"
        "0us: Threads running: \n"
        "\n\t*** VEXO Period was 4000 ticks/1 us/0.00 ms\n"
        "\t*** ISR time this period was 0 us (0 percent of period):\n"
        "\t*** DPC time this period was 0 us (0 percent of period):\n"
        "\n"
        "VEXO_BUFFER_EDGE @ time 4294969000\n"
        "0us: Threads running: \n";
    const Report report = ReadReport(Crlf(Header() + body + inspect_test::Footer()));
    // The negative length is no problem, and the edges agree with the second period: 4294969000 -
    // 4294965000 = 4000, although 2^32 = 4294967296 lies between them.
    EXPECT_TRUE(report.Diagnostics.empty());
    ASSERT_EQ(report.Periods.size(), 2u);
    // The printed number is taken modulo 2^32: 4294967296 - 1294967296 = 3000000000, which still
    // fits 32 unsigned bits.
    EXPECT_EQ(report.Periods[0].Ticks, 3000000000u);
    // EndTick keeps the full value; its low 32 bits alone would be 1704.
    EXPECT_EQ(report.Periods[1].EndTick, 4294969000u);
}

}  // namespace
}  // namespace inspect
