// Each line form of a report, read one line at a time.
#include <gtest/gtest.h>

#include "report_parser.h"

namespace inspect {
namespace {

// Feeds report text, written as literals, to the parser and checks both the form it picks and the
// fields that belong to that form. ParseLine judges a single line. ParseReportLine first takes any
// time-order messages off the front, puts them in the caller's vector and judges what is left as a
// line. A list of running threads comes back from ParseLine as plain text, which ParseThreadList
// then splits into entries. The tests share no state, and the table-driven ones stream the input
// text into each failure so that the row can be told.
TEST(ReportLineForms, FrameLines)
{
    struct Case {
        const char* Text;
        LineForm Form;
    };
    // A form has to match the whole line, not just its beginning: a title one star short and a
    // buffer footer without its event count are both out of form.
    const Case cases[] = {
        {"", LineForm::Empty},
        {"**** Kestov Log File ***", LineForm::Title},
        {"Processing events from : C:\\Temp\\KSV1.etl", LineForm::TraceFile},
        {"--------------------------------------------------------------------------------", LineForm::Rule},
        {"Processed 12 buffers, 3400 events.", LineForm::FooterBuffers},
        {"A total of 0 events were lost.", LineForm::FooterLost},
        {"There were 10 thread events, 20 ISR/DPC events, 30 Zent events.", LineForm::FooterCounts},
        {"There were 2 unknown events.", LineForm::FooterUnknown},
        // 79 hyphens: not the rule.
        {"-------------------------------------------------------------------------------", LineForm::OutOfForm},
        {"**** Kestov Log File **", LineForm::OutOfForm},
        {"Processed 12 buffers.", LineForm::OutOfForm},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseLine(c.Text).Form, c.Form) << c.Text;
    }
    // The path is everything after " : ", so the colon behind the drive letter does not cut it.
    EXPECT_EQ(ParseLine("Processing events from : C:\\Temp\\KSV1.etl").Text, "C:\\Temp\\KSV1.etl");
}

TEST(ReportLineForms, FooterCountsPrintedThroughSignedConversionReadBackUnsigned)
{
    // A counter of 2^31 or more comes out of "%d" negative.
    const ParsedLine line = ParseLine("Processed -2147483648 buffers, -1 events.");
    ASSERT_EQ(line.Form, LineForm::FooterBuffers);
    // The counters are 32 bits wide, so a negative number is read back by adding 2^32: -2147483648
    // + 4294967296 = 2147483648, and -1 becomes 4294967295.
    EXPECT_EQ(line.Counts[0], 2147483648u);
    EXPECT_EQ(line.Counts[1], 4294967295u);
    // Counts is filled in the order printed, so index 0 is the thread events, 1 the ISR/DPC events
    // and 2 the Zent events.
    const ParsedLine counts = ParseLine("There were 1 thread events, 2 ISR/DPC events, 3 Zent events.");
    EXPECT_EQ(counts.Counts[0], 1u);
    EXPECT_EQ(counts.Counts[1], 2u);
    EXPECT_EQ(counts.Counts[2], 3u);
}

TEST(ReportLineForms, ContextSwitchWithAndWithoutNames)
{
    const ParsedLine named = ParseLine("12us: CSWITCH: tid=0x0a2c (Mixer) ran for 85 us, yielded to tid=0x0000 (SYSTEM)");
    ASSERT_EQ(named.Form, LineForm::ContextSwitch);
    EXPECT_TRUE(named.HasPrefix);
    EXPECT_EQ(named.PrefixUs, 12);
    // Thread ids are hexadecimal, while the times on the same line are decimal.
    EXPECT_EQ(named.OldThread, 0x0a2cu);
    EXPECT_EQ(named.OldName, "Mixer");
    EXPECT_EQ(named.RanUs, 85);
    EXPECT_EQ(named.NewThread, 0u);
    EXPECT_EQ(named.NewName, "SYSTEM");

    // Ids above 0xFFFF take more places; names may hold blanks and brackets.
    const ParsedLine wide = ParseLine("0us: CSWITCH: tid=0x12345 ran for 0 us, yielded to tid=0x1234 (Disk (io) 2)");
    ASSERT_EQ(wide.Form, LineForm::ContextSwitch);
    EXPECT_EQ(wide.OldThread, 0x12345u);
    // A missing name is told by the flag, not by an empty OldName.
    EXPECT_FALSE(wide.OldHasName);
    // The name runs to the closing bracket at the end of the line; stopping at the first ")" would
    // give "Disk (io".
    EXPECT_EQ(wide.NewName, "Disk (io) 2");
}

TEST(ReportLineForms, InterruptLinesNameTheDriverOrGiveTheAddress)
{
    // Source is the driver's file name when the line has one, otherwise the address exactly as
    // printed, "0x" included. HasImage tells the two apart, which an empty driver name makes
    // necessary. Routine is hexadecimal in both forms, although only the form without a driver
    // prints "0x".
    struct Case {
        const char* Text;
        InterruptKind Kind;
        const char* Source;
        bool HasImage;
        uint32_t Routine;
        double Us;
    };
    const Case cases[] = {
        {"10us: ISR: Duration=5 us, Driver=ndis.sys, Routine=12340100", InterruptKind::Isr, "ndis.sys", true, 0x12340100, 5},
        {"30us: DPC: Duration=10 us, Driver=audio drv.sys, Routine=00500010", InterruptKind::Dpc, "audio drv.sys", true,
         0x00500010, 10},
        {"40us: TIMERDPC: Duration=2 us, Routine=0x00900000", InterruptKind::TimerDpc, "0x00900000", false, 0x00900000, 2},
        // A PerfInfo type with no kind of its own, as the library labels it.
        {"41us: PERFINFO(40): Duration=1 us, Routine=0xdeadbeef", InterruptKind::Other, "0xdeadbeef", false, 0xdeadbeef, 1},
        // An image with an empty file name still takes the driver form.
        {"42us: ISR: Duration=3 us, Driver=, Routine=00001000", InterruptKind::Isr, "", true, 0x1000, 3},
    };
    for (const Case& c : cases) {
        const ParsedLine line = ParseLine(c.Text);
        // A wrong form ends the test here, since the fields below mean something only for an
        // interrupt line.
        ASSERT_EQ(line.Form, LineForm::Interrupt) << c.Text;
        EXPECT_EQ(line.Kind, c.Kind) << c.Text;
        EXPECT_EQ(line.Source, c.Source) << c.Text;
        EXPECT_EQ(line.HasImage, c.HasImage) << c.Text;
        EXPECT_EQ(line.Routine, c.Routine) << c.Text;
        EXPECT_EQ(line.Us, c.Us) << c.Text;
    }
}

TEST(ReportLineForms, SummaryLines)
{
    // The leading tab is part of the form. The period is given three times over, in ticks,
    // microseconds and milliseconds, and each goes to a field of its own. Ticks is unsigned and 32
    // bits wide, so the negative count further down reads back as -1294967296 + 4294967296 =
    // 3000000000.
    const ParsedLine period = ParseLine("\t*** VEXO Period was 1000 ticks/100 us/0.10 ms");
    ASSERT_EQ(period.Form, LineForm::PeriodLength);
    EXPECT_EQ(period.Ticks, 1000u);
    EXPECT_EQ(period.Us, 100);
    EXPECT_DOUBLE_EQ(period.Ms, 0.10);

    // A period of 2^31 ticks or more: "%d" prints it negative.
    EXPECT_EQ(ParseLine("\t*** VEXO Period was -1294967296 ticks/1000000 us/1000.00 ms").Ticks, 3000000000u);

    // The heading spells the kind "Timer DPC" where event lines have "TIMERDPC"; both must lead to
    // the same InterruptKind.
    const ParsedLine heading = ParseLine("\t*** Timer DPC time this period was 5 us (5 percent of period):");
    ASSERT_EQ(heading.Form, LineForm::KindHeading);
    EXPECT_EQ(heading.Kind, InterruptKind::TimerDpc);
    EXPECT_EQ(heading.Us, 5);
    EXPECT_EQ(heading.Percent, 5);

    // The edge time is 64 bits wide, unlike the tick count, so -1 reads back as 2^64 - 1.
    const ParsedLine edge = ParseLine("VEXO_BUFFER_EDGE @ time 3000");
    ASSERT_EQ(edge.Form, LineForm::BufferEdge);
    EXPECT_EQ(edge.EdgeTime, 3000u);
    // "%I64d" of a timestamp of 2^63 or more.
    EXPECT_EQ(ParseLine("VEXO_BUFFER_EDGE @ time -1").EdgeTime, 0xFFFFFFFFFFFFFFFFull);
}

// For timer DPCs the tag and the source have to agree: "TDCP" goes with a file name and "TDPC"
// with an address, and both give the kind TimerDpc. "ISR" takes either source under one tag, so
// there only the source decides HasImage.
TEST(ReportLineForms, TimerDpcRoutinesReadTdcpWithANameAndTdpcWithAnAddress)
{
    struct Case {
        const char* Text;
        LineForm Form;
        InterruptKind Kind;
        const char* Source;
        bool HasImage;
    };
    const Case cases[] = {
        {"\t\t ISR: ndis.sys -> 6 us", LineForm::RoutineTime, InterruptKind::Isr, "ndis.sys", true},
        {"\t\t ISR: 0x00900000 -> 2 us", LineForm::RoutineTime, InterruptKind::Isr, "0x00900000", false},
        {"\t\t DPC: storport.sys -> 1 us", LineForm::RoutineTime, InterruptKind::Dpc, "storport.sys", true},
        {"\t\t TDCP: audiodrv.sys -> 5 us", LineForm::RoutineTime, InterruptKind::TimerDpc, "audiodrv.sys", true},
        {"\t\t TDPC: 0x00900000 -> 2 us", LineForm::RoutineTime, InterruptKind::TimerDpc, "0x00900000", false},
        // The swapped forms are not the library's.
        {"\t\t TDPC: audiodrv.sys -> 5 us", LineForm::OutOfForm, InterruptKind::Isr, "", false},
        {"\t\t TDCP: 0x00900000 -> 2 us", LineForm::OutOfForm, InterruptKind::Isr, "", false},
        {"\t\t ISR: ndis.sys -> 6", LineForm::OutOfForm, InterruptKind::Isr, "", false},
    };
    for (const Case& c : cases) {
        const ParsedLine line = ParseLine(c.Text);
        ASSERT_EQ(line.Form, c.Form) << c.Text;
        // Rows that are out of form carry filler in Kind, Source and HasImage, so those are
        // compared only for a routine line.
        if (c.Form == LineForm::RoutineTime) {
            EXPECT_EQ(line.Kind, c.Kind) << c.Text;
            EXPECT_EQ(line.Source, c.Source) << c.Text;
            EXPECT_EQ(line.HasImage, c.HasImage) << c.Text;
        }
    }
}

TEST(ReportLineForms, MarkersWithAndWithoutPrefix)
{
    // The named markers print no number, so the parser supplies Code from the name. An unknown
    // marker prints its code, which stays signed: -1 is kept as -1, not turned into 4294967295 as
    // a footer count would be. The time prefix is optional here, while a context switch without
    // one is out of form.
    struct Case {
        const char* Text;
        MarkerKind Kind;
        int32_t Code;
        bool HasPrefix;
    };
    const Case cases[] = {
        {"KSV_DIAG_EVENT_VSYNC", MarkerKind::VideoSync, 2, false},
        {"20us: KSV_DIAG_EVENT_DECK_START", MarkerKind::DeckStart, 3, true},
        {"0us: KSV_DIAG_EVENT_DECK_STOP", MarkerKind::DeckStop, 4, true},
        {"7us: KSV_DIAG_EVENT_VEXO_ERROR", MarkerKind::EngineError, 5, true},
        {"UNKNOWN ZENT KESTOV EVENT! 0", MarkerKind::Unknown, 0, false},
        {"3us: UNKNOWN ZENT KESTOV EVENT! 6", MarkerKind::Unknown, 6, true},
        {"3us: UNKNOWN ZENT KESTOV EVENT! -1", MarkerKind::Unknown, -1, true},
    };
    for (const Case& c : cases) {
        const ParsedLine line = ParseLine(c.Text);
        ASSERT_EQ(line.Form, LineForm::Marker) << c.Text;
        EXPECT_EQ(line.Marker, c.Kind) << c.Text;
        EXPECT_EQ(line.Code, c.Code) << c.Text;
        EXPECT_EQ(line.HasPrefix, c.HasPrefix) << c.Text;
    }
}

TEST(ReportLineForms, LinesOutOfForm)
{
    // Each entry departs from a valid form in one small way, such as a bracket left open, a blank
    // missing before "us", or one decimal where the milliseconds have two. "NMI" shows that
    // InterruptKind::Other does not take in any label at all. A thread list needs ", " between
    // entries and may not end in it, though a wholly empty list is valid.
    const char* cases[] = {
        "12us CSWITCH: tid=0x0001 ran for 1 us, yielded to tid=0x0002",   // no colon after the prefix
        "CSWITCH: tid=0x0001 ran for 1 us, yielded to tid=0x0002",        // no prefix
        "1us: CSWITCH: tid=0x01 ran for 1 us, yielded to tid=0x0002",     // fewer than four places
        "1us: CSWITCH: tid=0x0A2C ran for 1 us, yielded to tid=0x0002",   // upper-case hexadecimal
        "1us: CSWITCH: tid=0x0001 (Mixer ran for 1 us, yielded to tid=0x0002",
        "1us: ISR: Duration=5 us, Routine=0x1234",                        // not eight places
        "1us: ISR: Duration=5us, Routine=0x00001234",
        "1us: NMI: Duration=5 us, Routine=0x00001234",
        "1us: KSV_DIAG_EVENT_PAUSE",
        "1us: UNKNOWN ZENT KESTOV EVENT! 4294967296",                     // wider than 32 bits
        "Threads running: tid=0001",                                      // no prefix
        "0us: Threads running: tid=0001,tid=0002",
        "0us: Threads running: tid=0001, ",
        "\t*** VEXO Period was 1000 ticks/100 us/0.1 ms",
        "VEXO_BUFFER_EDGE @ time 12x",
        "hello",
    };
    for (const char* text : cases) {
        const ParsedLine line = ParseLine(text);
        EXPECT_EQ(line.Form, LineForm::OutOfForm) << text;
        // A line out of form has to come with a reason, so that a caller can always report one.
        EXPECT_NE(line.Problem, nullptr) << text;
    }
}

TEST(RunningThreadList, EntriesWithAndWithoutNames)
{
    std::vector<RunningThread> threads;
    // Ids are hexadecimal without "0x". Splitting at each ", " would give four entries here; the
    // bracket opened before "Mix" is still open at that comma, so "tid=1" belongs to the name and
    // the count is three.
    ASSERT_TRUE(ParseThreadList("tid=1234, tid=0000 (SYSTEM), tid=0a2c (Mix, tid=1)", &threads));
    ASSERT_EQ(threads.size(), 3u);
    EXPECT_EQ(threads[0].Id, 0x1234u);
    EXPECT_FALSE(threads[0].HasName);
    EXPECT_EQ(threads[1].Name, "SYSTEM");
    // A name ends at the ")" that the line's end or the next entry follows.
    EXPECT_EQ(threads[2].Id, 0x0a2cu);
    EXPECT_EQ(threads[2].Name, "Mix, tid=1");

    // Emptied so that the three entries from the call above cannot be mistaken for a result of the
    // next one.
    threads.clear();
    EXPECT_TRUE(ParseThreadList("", &threads));
    EXPECT_TRUE(threads.empty());

    const ParsedLine line = ParseLine("0us: Threads running: tid=1234, tid=0000 (SYSTEM)");
    ASSERT_EQ(line.Form, LineForm::ThreadsRunning);
    // ParseLine checks the list but leaves it unsplit; Text is what a caller hands on to
    // ParseThreadList.
    EXPECT_EQ(line.Text, "tid=1234, tid=0000 (SYSTEM)");
    EXPECT_EQ(ParseLine("0us: Threads running: ").Form, LineForm::ThreadsRunning);
}

TEST(OrderMessages, JoinTheNextLine)
{
    std::vector<OrderMessage> messages;
    // The literals join into one string without a line break, because a message prints no line end
    // and the next output follows it directly.
    const ParsedLine line = ParseReportLine(
        "!!! Event is out of time order !!!  time=99, previous=100"
        "!!! Event is out of time order !!!  time=50, previous=99"
        "50us: KSV_DIAG_EVENT_VSYNC",
        messages);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].Time, 99u);
    EXPECT_EQ(messages[0].Previous, 100u);
    EXPECT_EQ(messages[1].Time, 50u);
    // The text here reads "previous=9950us: ". With an event time of 50, "9" is too small and "99"
    // is the first run that is later, which leaves "50us: " as the prefix of the marker.
    EXPECT_EQ(messages[1].Previous, 99u);
    ASSERT_EQ(line.Form, LineForm::Marker);
    EXPECT_EQ(line.PrefixUs, 50);
}

TEST(OrderMessages, PreviousTimeRunsIntoAPrefix)
{
    // The digits after "previous=" go on into "<t>us: ": the previous time is
    // the shortest run of them that is later than the event's time.
    struct Case {
        const char* Text;
        uint64_t Previous;
        double PrefixUs;
    };
    // In the first row the event's time is 4999 and the digits are 500012: 5, 50 and 500 are too
    // small, 5000 is later, and 12 is left for the prefix. In the second, 1000 is still below
    // 9999, so one more digit is taken, giving 10005 and a prefix of 5.
    const Case cases[] = {
        {"!!! Event is out of time order !!!  time=4999, previous=500012us: ISR: Duration=1 us, Routine=0x00001000",
         5000, 12},
        {"!!! Event is out of time order !!!  time=9999, previous=100055us: ISR: Duration=1 us, Routine=0x00001000",
         10005, 5},
        {"!!! Event is out of time order !!!  time=5, previous=73us: CSWITCH: tid=0x0001 ran for 0 us, yielded to tid=0x0002",
         7, 3},
    };
    for (const Case& c : cases) {
        std::vector<OrderMessage> messages;
        const ParsedLine line = ParseReportLine(c.Text, messages);
        ASSERT_EQ(messages.size(), 1u) << c.Text;
        EXPECT_EQ(messages[0].Previous, c.Previous) << c.Text;
        // The rows mix interrupts and a context switch, so it is enough that the remainder was
        // recognised.
        EXPECT_NE(line.Form, LineForm::OutOfForm) << c.Text;
        EXPECT_EQ(line.PrefixUs, c.PrefixUs) << c.Text;
    }
}

TEST(OrderMessages, AloneOnTheLineAndNegativeTimes)
{
    std::vector<OrderMessage> messages;
    // Followed by a line end (a period summary or the footer begins next).
    EXPECT_EQ(ParseReportLine("!!! Event is out of time order !!!  time=10, previous=20", messages).Form, LineForm::Empty);
    // With nothing left after the message the form is Empty, yet the message itself is still
    // delivered.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Previous, 20u);
    // Timestamps of 2^63 or more come out of "%I64d" negative.
    EXPECT_EQ(ParseReportLine("!!! Event is out of time order !!!  time=-2, previous=-1KSV_DIAG_EVENT_VSYNC", messages).Form,
              LineForm::Marker);
    // Index 0 now holds the new message, so each call starts the vector afresh instead of adding
    // to it. The times compare as unsigned: -1 is 2^64 - 1, which is later than -2, or 2^64 - 2.
    EXPECT_EQ(messages[0].Time, 0xFFFFFFFFFFFFFFFEull);
    EXPECT_EQ(messages[0].Previous, 0xFFFFFFFFFFFFFFFFull);
    // A message without digits for the previous time puts the line out of form, and so does a
    // remainder that matches no form of its own.
    EXPECT_EQ(ParseReportLine("!!! Event is out of time order !!!  time=10, previous=", messages).Form, LineForm::OutOfForm);
    EXPECT_EQ(ParseReportLine("!!! Event is out of time order !!!  time=10, previous=20garbage", messages).Form,
              LineForm::OutOfForm);
}

}  // namespace
}  // namespace inspect
