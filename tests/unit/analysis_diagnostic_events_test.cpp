// The host's markers and the period summary written at each buffer edge.
#include <gtest/gtest.h>

#include <vector>

#include "event_builder.h"

namespace {

// The marker code that ends one period and begins the next; the other codes used here leave the
// period alone.
constexpr ULONG BufferEdge = 1;

bool EndsWith(const std::string& text, const std::string& tail)
{
    // The size check comes first because the subtraction would wrap for a text shorter than the
    // tail.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class DiagnosticEventsTest : public AnalysisFixture {
protected:
    void SetUp() override
    {
        AnalysisFixture::SetUp();
        // No rate recorded by the trace: the registry's processor clock.
        Configure([&](AnalysisSettings& s) {
            // With 0 here the rate falls back to ProcessorMHz, and at 1 MHz a tick is a
            // microsecond, so event times can be read straight as microseconds in the expected
            // text.
            s.Report.TicksPerMicrosecond = 0;
            s.Report.ProcessorMHz = 1;
        });
        NameThread(0x0A2C, "Mixer");
    }
};

// One period runs from 1000 to 1250, and the shares are taken of its 250 ticks: ISR 15 + 10 = 25
// is 10 percent, DPC 30 is 12 percent, timer DPC 5 + 20 = 25 is 10 percent.
TEST_F(DiagnosticEventsTest, PeriodSummaryNamesRoutinesByDriverOrAddress)
{
    // The routines below carry 32-bit addresses and still find this image: 0x80012340 lies in the
    // 0x10000 bytes from 0x80010000, the low half of the base. 0x00401000 and 0x00402000 lie
    // outside it and are shown as plain addresses.
    Dispatch(ImageEvent(2, 8, 0xFFFFF88080010000ull, 0x10000, KSV_W("\\SystemRoot\\system32\\drivers\\audio.sys")));
    Dispatch(InterruptEvent(67, 900, 950, 0x80012340));  // before any period: dropped
    Dispatch(MarkerEvent(1000, BufferEdge));
    EXPECT_EQ(ReportText(), "");
    // The first edge has no period to sum up, so it writes nothing, and the 50 ticks of the
    // earlier interrupt are not carried into the period it opens.
    EXPECT_EQ(Manager->GetPeriod().IsrPeriodTicks, 0u);
    EXPECT_EQ(Manager->GetProgress().BufferEdgeTime, 1000u);

    Dispatch(ContextSwitchEvent(1005, 0x0A2C, 0));
    Dispatch(InterruptEvent(67, 1010, 1025, 0x80012340));
    Dispatch(InterruptEvent(67, 1100, 1110, 0x00401000));
    Dispatch(InterruptEvent(68, 1120, 1150, 0x80012400));
    Dispatch(InterruptEvent(69, 1160, 1165, 0x80012400));
    Dispatch(InterruptEvent(69, 1170, 1190, 0x00402000));
    Dispatch(MarkerEvent(1250, BufferEdge));
    Dispatch(MarkerEvent(1300, 2));

    // Line times count from the latest edge to the event's end: the interrupt that ended at 1025
    // shows 25us. After the second edge the count starts again, so the marker at 1300 shows 50us.
    EXPECT_EQ(ReportText(),
              "5us: CSWITCH: tid=0x0000 (SYSTEM) ran for 0 us, yielded to tid=0x0a2c (Mixer)\r\n"
              "25us: ISR: Duration=15 us, Driver=audio.sys, Routine=80012340\r\n"
              "110us: ISR: Duration=10 us, Routine=0x00401000\r\n"
              "150us: DPC: Duration=30 us, Driver=audio.sys, Routine=80012400\r\n"
              "165us: TIMERDPC: Duration=5 us, Driver=audio.sys, Routine=80012400\r\n"
              "190us: TIMERDPC: Duration=20 us, Routine=0x00402000\r\n"
              "\r\n"
              "\t*** VEXO Period was 250 ticks/250 us/0.25 ms\r\n"
              "\t*** ISR time this period was 25 us (10 percent of period):\r\n"
              "\t\t ISR: audio.sys -> 15 us\r\n"
              "\t\t ISR: 0x00401000 -> 10 us\r\n"
              "\t*** DPC time this period was 30 us (12 percent of period):\r\n"
              "\t\t DPC: audio.sys -> 30 us\r\n"
              "\t*** Timer DPC time this period was 25 us (10 percent of period):\r\n"
              "\t\t TDCP: audio.sys -> 5 us\r\n"
              "\t\t TDPC: 0x00402000 -> 20 us\r\n"
              "\r\n"
              "VEXO_BUFFER_EDGE @ time 1250\r\n"
              "0us: Threads running: tid=0a2c (Mixer)\r\n"
              "50us: KSV_DIAG_EVENT_VSYNC\r\n");
    EXPECT_EQ(Manager->GetCounts().DiagnosticEventCount, 3u);
    EXPECT_EQ(Manager->GetProgress().BufferEdgeTime, 1250u);
    // Writing the summary also empties the totals and tables, so the next period starts from
    // nothing.
    EXPECT_EQ(Manager->GetPeriod().IsrPeriodTicks, 0u);
    EXPECT_EQ(Manager->GetPeriod().TimerDpcRoutineTimes.EntryCount, 0u);
}

// A timer DPC of no duration leaves an entry but no time: no timer heading,
// while the ISR and DPC headings stand even at 0.
TEST_F(DiagnosticEventsTest, NoTimerDpcHeadingWithoutTimerDpcTime)
{
    Dispatch(MarkerEvent(5000, BufferEdge));
    Dispatch(InterruptEvent(69, 5010, 5010, 0x1234));
    // The entry exists with a sum of 0, which shows that the missing heading depends on the
    // period's time and not on EntryCount.
    ASSERT_EQ(Manager->GetPeriod().TimerDpcRoutineTimes.EntryCount, 1u);
    Dispatch(MarkerEvent(5100, BufferEdge));
    EXPECT_EQ(ReportText(),
              "10us: TIMERDPC: Duration=0 us, Routine=0x00001234\r\n"
              "\r\n"
              "\t*** VEXO Period was 100 ticks/100 us/0.10 ms\r\n"
              "\t*** ISR time this period was 0 us (0 percent of period):\r\n"
              "\t*** DPC time this period was 0 us (0 percent of period):\r\n"
              "\r\n"
              "VEXO_BUFFER_EDGE @ time 5100\r\n"
              "0us: Threads running: \r\n");
}

// Ticks are the difference of the low 32 bits of the edge times. Microseconds divide them by the
// rate, and milliseconds by the rate times 1000: 1000 ticks at 2.5 per microsecond give 400 us and
// 0.40 ms. In the wrapping case 0x100 - 0xFFFFFF00 is 0x200, so 512 ticks at 2 MHz give 256 us.
TEST_F(DiagnosticEventsTest, PeriodLineFigures)
{
    const struct {
        double ticksPerMicrosecond;
        ULONG processorMHz;
        ULONG64 firstEdge;
        ULONG64 secondEdge;
        const char* figures;
    } cases[] = {
        {0, 1, 1000, 1250, "250 ticks/250 us/0.25 ms"},
        // The low 32 bits wrap between the edges.
        {0, 2, 0x1FFFFFF00ull, 0x200000100ull, "512 ticks/256 us/0.26 ms"},
        // The trace's own rate of 2.5 ticks per microsecond, whatever the processor clock.
        {2.5, 3000, 1000, 2000, "1000 ticks/400 us/0.40 ms"},
        // With the processor clock the divisor is ProcessorMHz x 1000 in 32 bits:
        // 5,000,000,000 becomes 705,032,704.
        {0, 5000000, 1000, 1000 + 705032704, "705032704 ticks/141 us/1.00 ms"},
        // 2^31 ticks print through %d as a negative count.
        {0, 1000, 0x1000, 0x80001000ull, "-2147483648 ticks/2147484 us/2147.48 ms"},
        // Same low 32 bits: a period of 0 ticks.
        {0, 1, 0x100000010ull, 0x200000010ull, "0 ticks/0 us/0.00 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.figures);
        // Each case needs a fresh report, since only a first edge opens a period without closing
        // one.
        StartOver();
        Configure([&](AnalysisSettings& s) {
            s.Report.TicksPerMicrosecond = c.ticksPerMicrosecond;
            s.Report.ProcessorMHz = c.processorMHz;
        });
        Dispatch(MarkerEvent(c.firstEdge, BufferEdge));
        Dispatch(MarkerEvent(c.secondEdge, BufferEdge));
        const std::string report = ReportText();
        // rfind from position 0 can match only at the very start, so this checks that the report
        // begins with the period line.
        EXPECT_EQ(report.rfind(std::string("\r\n\t*** VEXO Period was ") + c.figures + "\r\n", 0), 0u) << report;
        // The edge time is printed in full although the tick count keeps 32 bits: 0x200000100
        // appears as 8589934848.
        EXPECT_NE(report.find("\r\nVEXO_BUFFER_EDGE @ time " + std::to_string(c.secondEdge) + "\r\n"),
                  std::string::npos)
            << report;
    }
}

// Both edges have the low 32 bits 0x10, so the period has 0 ticks while 5 ticks of ISR time fall
// inside it. The share then has no divisor and must show as 0 percent.
TEST_F(DiagnosticEventsTest, ZeroTickPeriodShowsNoShare)
{
    Dispatch(MarkerEvent(0x100000010ull, BufferEdge));
    Dispatch(InterruptEvent(67, 0x100000020ull, 0x100000025ull, 0x500));
    Dispatch(MarkerEvent(0x200000010ull, BufferEdge));
    EXPECT_EQ(ReportText(),
              "21us: ISR: Duration=5 us, Routine=0x00000500\r\n"
              "\r\n"
              "\t*** VEXO Period was 0 ticks/0 us/0.00 ms\r\n"
              "\t*** ISR time this period was 5 us (0 percent of period):\r\n"
              "\t\t ISR: 0x00000500 -> 5 us\r\n"
              "\t*** DPC time this period was 0 us (0 percent of period):\r\n"
              "\r\n"
              "VEXO_BUFFER_EDGE @ time 8589934608\r\n"
              "0us: Threads running: \r\n");
}

// Thread ids print in hexadecimal with at least four digits, so 0x7 becomes 0007 while 0x12345
// keeps all five. Id 0 reads SYSTEM, and a known name follows its id in brackets.
TEST_F(DiagnosticEventsTest, RunningThreadsLine)
{
    struct Running {
        ULONG processor;
        ULONG thread;
    };
    const struct {
        std::vector<Running> threads;
        const char* line;
    } cases[] = {
        {{}, "0us: Threads running: \r\n"},
        {{{0, 0x0A2C}}, "0us: Threads running: tid=0a2c (Mixer)\r\n"},
        {{{0, 0}, {1, 0x0777}}, "0us: Threads running: tid=0000 (SYSTEM), tid=0777\r\n"},
        {{{0, 0}, {1, 0x0A2C}, {2, 0x1234}, {3, 0x12345}, {4, 0x7}, {5, 0xBEEF}, {6, 0x0A2D}, {7, 0xFFFFFFFE}},
         "0us: Threads running: tid=0000 (SYSTEM), tid=0a2c (Mixer), tid=1234, tid=12345, tid=0007, tid=beef, "
         "tid=0a2d, tid=fffffffe\r\n"},
        // Processors without a switch yet leave no gap in the list; the
        // order is the processors', whatever order they were filled in.
        {{{200, 0x0777}, {3, 0x0A2C}, {255, 0}, {12, 0x0042}},
         "0us: Threads running: tid=0a2c (Mixer), tid=0042, tid=0777, tid=0000 (SYSTEM)\r\n"},
        {{{255, 0x0001}}, "0us: Threads running: tid=0001\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        StartOver();
        NameThread(0x0A2C, "Mixer");
        // Switched in before the first edge, while no line is written yet.
        for (const Running& running : c.threads) {
            Dispatch(ContextSwitchEvent(900, running.thread, 0x0666, static_cast<UCHAR>(running.processor)));
        }
        // The first edge only opens the period; the second writes the line. The threads switched
        // in at 900 must still be listed then, so an edge must not clear the running-thread table.
        Dispatch(MarkerEvent(1000, BufferEdge));
        Dispatch(MarkerEvent(1100, BufferEdge));
        const std::string report = ReportText();
        // Only the tail is compared, because the period summary stands before it.
        EXPECT_TRUE(EndsWith(report, std::string("\r\nVEXO_BUFFER_EDGE @ time 1100\r\n") + c.line)) << report;
    }
}

// Each marker line reaches the file at once: the stream is flushed per event.
TEST_F(DiagnosticEventsTest, MarkerLines)
{
    // An unknown code is printed as a signed number, so 0xFFFFFFFF shows as -1. The 42us is 1042
    // less the edge at 1000.
    const struct {
        ULONG code;
        const char* line;
    } cases[] = {
        {2, "42us: KSV_DIAG_EVENT_VSYNC\r\n"},
        {3, "42us: KSV_DIAG_EVENT_DECK_START\r\n"},
        {4, "42us: KSV_DIAG_EVENT_DECK_STOP\r\n"},
        {5, "42us: KSV_DIAG_EVENT_VEXO_ERROR\r\n"},
        {0, "42us: UNKNOWN ZENT KESTOV EVENT! 0\r\n"},
        {6, "42us: UNKNOWN ZENT KESTOV EVENT! 6\r\n"},
        {0xFFFFFFFFu, "42us: UNKNOWN ZENT KESTOV EVENT! -1\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        StartOver();
        Dispatch(MarkerEvent(1000, BufferEdge));
        Dispatch(MarkerEvent(1042, c.code));
        EXPECT_EQ(FileText(), c.line);
        EXPECT_EQ(Manager->GetCounts().DiagnosticEventCount, 2u);
        // A marker other than an edge is counted but must not move the time that later lines are
        // measured from.
        EXPECT_EQ(Manager->GetProgress().BufferEdgeTime, 1000u);
    }
}

// Only the very first line lacks a time. The edge at 800 writes nothing itself but turns later
// times relative: 850 shows as 50us, where 700 was shown whole.
TEST_F(DiagnosticEventsTest, FirstMarkerOfAReportHasNoTimePrefix)
{
    Dispatch(MarkerEvent(500, 2));
    Dispatch(MarkerEvent(700, 2));  // no buffer edge yet: the absolute time
    Dispatch(MarkerEvent(800, BufferEdge));
    Dispatch(MarkerEvent(850, 4));
    EXPECT_EQ(ReportText(),
              "KSV_DIAG_EVENT_VSYNC\r\n"
              "700us: KSV_DIAG_EVENT_VSYNC\r\n"
              "50us: KSV_DIAG_EVENT_DECK_STOP\r\n");
}

TEST_F(DiagnosticEventsTest, PayloadWithoutACodeIsOnlyCounted)
{
    Dispatch(MarkerEvent(1000, BufferEdge));
    // Two bytes holding the edge's own value are too few for a code. Were they read as one, the
    // edge would move to 1100 and a summary would be written.
    Dispatch(TestEvent(DiagnosticEventClassGuid, DiagnosticEventType, 1100, Payload().U16(1)));
    Dispatch(TestEvent(DiagnosticEventClassGuid, DiagnosticEventType, 1200, Payload()));
    EXPECT_EQ(ReportText(), "");
    EXPECT_EQ(Manager->GetCounts().DiagnosticEventCount, 3u);
    EXPECT_EQ(Manager->GetProgress().BufferEdgeTime, 1000u);
}

}  // namespace
