// Whole reports of captures whose kernel events the test plays, through the
// exported functions of the shared object loaded by path. Every expected
// line is worked out by hand from the event times below.
#include <cstring>
#include <thread>

#include "events/kernel_events.h"
#include "support/event_injector.h"
#include "support/host_fixture.h"
#include "support/logger_held_elsewhere.h"

namespace {

// Differences of event times divided by 10 give the microseconds of the report: an event at 2100
// after an edge at 2000 stands at "10us".
constexpr unsigned long long TenMHz = 10000000;  // 10 ticks a microsecond

const GUID ThreadGuid = AsGuid<GUID>(ThreadClass);
const GUID PerfInfoGuid = AsGuid<GUID>(PerfInfoClass);
const GUID ImageGuid = AsGuid<GUID>(ImageLoadClass);

using Bytes = ksv_support::Payload;

// The assertion returns from this helper only. A failed injection is recorded as a fatal failure,
// but the calling test goes on playing its remaining events.
void Inject(const GUID& guid, UCHAR type, USHORT version, ULONG64 time, const Bytes& payload, USHORT processor = 0)
{
    ASSERT_EQ(ksv_support::InjectEvent(guid, type, version, time, payload, processor), static_cast<ULONG>(ERROR_SUCCESS));
}

// The published 64-bit layouts, as a 64-bit kernel writes them.
void ContextSwitch(ULONG64 time, ULONG newThread, ULONG oldThread, USHORT processor = 0)
{
    ContextSwitchPayload payload{};
    payload.NewThreadId = newThread;
    payload.OldThreadId = oldThread;
    Inject(ThreadGuid, ContextSwitchEventType, 2, time, Bytes().Fields(payload), processor);
}

// An interrupt is one event stamped with its end time; the start travels in the payload.
// Routine(67, 2050, 2100, ...) therefore lasts 50 ticks, reported as 5 us. The tests expect type
// 67 as ISR, 68 as DPC and 69 as TIMERDPC.
void Routine(UCHAR type, ULONG64 initial, ULONG64 end, ULONG64 routine)
{
    Bytes payload;
    if (type == IsrEventType) {
        IsrPayload isr{};
        isr.InitialTime = initial;
        isr.Routine = routine;
        isr.ReturnValue = 0x21;
        isr.Vector = 0x0100;
        payload.Fields(isr).Zeros(4);  // padded to 8 bytes
    } else {
        payload.Fields(DpcPayload{initial, routine});
    }
    Inject(PerfInfoGuid, type, 2, end, payload);
}

// Versions 2 and 3 are sent with the same field layout, followed by the path as text. Only the
// base, the size and the file name at the end of the path affect the expected lines.
void Image64(USHORT version, ULONG64 time, ULONG64 base, ULONG64 size, const char* path)
{
    ImagePayloadV2_64 fields{};
    fields.ImageBase = base;
    fields.ImageSize = size;
    fields.ProcessId = 4;
    fields.ImageCheckSum = 0xA1B2;
    fields.TimeDateStamp = 0x5F3E2A10;
    fields.DefaultBase = 0x140000000ull;
    Inject(ImageGuid, ImageLoadEventType, version, time, Bytes().Fields(fields).Text(path));
}

// The old 32-bit form: just base and size before the name, sent as a listed image and not as a
// loaded one. It checks that such an image resolves routines too.
void Image32v0(ULONG64 time, ULONG base, ULONG size, const char* path)
{
    Inject(ImageGuid, ImageListedEventType, 0, time, Bytes().Fields(ImagePayloadV0{base, size}).Text(path));
}

// Lower-case hex, padded with zeros to at least the given width. A longer value is not cut, so a
// thread id above 0xffff keeps all its digits.
std::string Hex(unsigned long value, int width)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%0*lx", width, value);
    return text;
}

class AnalysisReport : public HostFixture {
protected:
    void SetUp() override
    {
        KSV_SKIP_WHILE_HELD_ELSEWHERE(ksv_support::KernelLoggerAndPrivateSession);
        HostFixture::SetUp();
    }

    // Runs one whole capture and returns its report. The clock is set before Start, and the tests
    // play times later than its 1000 ticks. The parameter is a plain function pointer, so the
    // lambdas cannot capture; whatever they need from the test has to be static. Unless there is
    // exactly one report the result is empty, which Body then turns into "<no frame>".
    std::string Capture(void (*play)(AnalysisReport&))
    {
        ksv_test::SetTestClock(1000, TenMHz);
        Kestov.Start();
        play(*this);
        Kestov.Stop();
        Kestov.Diagnose();
        const std::vector<fs::path> reports = Reports();
        return reports.size() == 1 ? Read(reports[0]) : std::string();
    }

    // The report between the header's rule and the footer's.
    std::string Body(const std::string& report) const
    {
        // The line breaks around the 80 dashes belong to the rule, so the body starts right at its
        // first line.
        const std::string rule = Crlf("\n\n" + std::string(80, '-') + "\n");
        const size_t start = report.find(rule);
        // The footer's rule is searched from the end. If only one rule exists, both searches find
        // the same place and the report counts as unframed.
        const size_t end = report.rfind(rule);
        if (start == std::string::npos || end == start) {
            return "<no frame>";
        }
        return report.substr(start + rule.size(), end - start - rule.size());
    }

    // From the first "There were" to the end of the report. This leaves out the buffer count,
    // which is not the same in every run.
    std::string Tally(const std::string& report) const
    {
        const size_t at = report.find("There were");
        return at == std::string::npos ? std::string() : report.substr(at);
    }
};

// Covers two complete periods and the start of a third. Totals appear only when the next buffer
// edge closes a period, and start again from zero: the ISR time is 6 us in the first period and 0
// in the second.
TEST_F(AnalysisReport, PeriodsWithDriversThreadsAndMarkers)
{
    const DWORD mixer = GetCurrentThreadId();
    Kestov.Name("Mixer");
    // Assigned in a statement of its own because a static initializer runs just once, and a
    // repeated run of the test may be on another thread.
    static DWORD mixerThread;
    mixerThread = mixer;
    const std::string report = Capture([](AnalysisReport& test) {
        // This image spans 0xFFFFF80012340000 up to but not including 0xFFFFF80012350000, so the
        // routine at ...12340100 is credited to ndis.sys. The report shows a resolved routine by
        // its low 32 bits, 12340100.
        Image64(2, 1100, 0xFFFFF80012340000ull, 0x10000, "\\SystemRoot\\system32\\drivers\\ndis.sys");
        Image64(3, 1200, 0xFFFFF80000500000ull, 0x2000, "\\SystemRoot\\system32\\drivers\\audiodrv.sys");
        Image32v0(1300, 0x00700000, 0x100, "storport.sys");
        // Before the first buffer edge: counted, never written, dropped.
        ContextSwitch(1500, mixerThread, 0);
        // Ends before the first edge, so it adds nothing to the period's ISR time: 50 + 10 ticks
        // from the later two give the 6 us. The final tally of 8 ISR/DPC events still includes it.
        Routine(67, 1580, 1600, 0xFFFFF80012340100ull);
        test.MarkAt(2000, 1, TenMHz);
        Routine(67, 2050, 2100, 0xFFFFF80012340100ull);
        Routine(68, 2200, 2300, 0xFFFFF80000500010ull);
        // No image covers this address, so both the line and the totals show the bare address with
        // a 0x prefix.
        Routine(69, 2380, 2400, 0x00900000);
        // The mixer was switched in at 1500, before the first edge. That switch is not written but
        // still starts the run, so the result is 1000 ticks or 100 us.
        ContextSwitch(2500, 0x1234, mixerThread);
        Routine(67, 2590, 2600, 0xFFFFF80012340100ull);
        // Nothing is known of when 0x9999 began to run, so its run is 0 us. The idle thread now
        // counts as running on processor 1 and is listed second at the next edge.
        ContextSwitch(2650, 0, 0x9999, 1);  // processor 1's first switch
        // The storport.sys image covers 0x00700000 to 0x007000FF, so this address falls inside it.
        // With the 100 ticks of audiodrv.sys the DPC time comes to 110 of 1000 ticks, 11 percent.
        Routine(68, 2690, 2700, 0x00700050);
        test.MarkAt(3000, 1, TenMHz);
        Routine(69, 3050, 3100, 0xFFFFF80000500020ull);
        // Only marker 1 is a buffer edge. This one gets a line of its own and leaves the period
        // running.
        test.MarkAt(3200, 3, TenMHz);
        test.MarkAt(4000, 1, TenMHz);
        // No edge follows, so its line is written but no totals are.
        Routine(67, 4090, 4100, 0xDEADBEEF);  // the unfinished last period
    });

    const std::string tid = Hex(mixer, 4);
    const std::string expected = Crlf(
        "10us: ISR: Duration=5 us, Driver=ndis.sys, Routine=12340100\n"
        "30us: DPC: Duration=10 us, Driver=audiodrv.sys, Routine=00500010\n"
        "40us: TIMERDPC: Duration=2 us, Routine=0x00900000\n"
        "50us: CSWITCH: tid=0x" + tid + " (Mixer) ran for 100 us, yielded to tid=0x1234\n"
        "60us: ISR: Duration=1 us, Driver=ndis.sys, Routine=12340100\n"
        "65us: CSWITCH: tid=0x9999 ran for 0 us, yielded to tid=0x0000 (SYSTEM)\n"
        "70us: DPC: Duration=1 us, Driver=storport.sys, Routine=00700050\n"
        "\n\t*** VEXO Period was 1000 ticks/100 us/0.10 ms\n"
        "\t*** ISR time this period was 6 us (6 percent of period):\n"
        "\t\t ISR: ndis.sys -> 6 us\n"
        "\t*** DPC time this period was 11 us (11 percent of period):\n"
        "\t\t DPC: audiodrv.sys -> 10 us\n"
        "\t\t DPC: storport.sys -> 1 us\n"
        "\t*** Timer DPC time this period was 2 us (2 percent of period):\n"
        "\t\t TDPC: 0x00900000 -> 2 us\n"
        "\n"
        "VEXO_BUFFER_EDGE @ time 3000\n"
        "0us: Threads running: tid=1234, tid=0000 (SYSTEM)\n"
        "10us: TIMERDPC: Duration=5 us, Driver=audiodrv.sys, Routine=00500020\n"
        "20us: KSV_DIAG_EVENT_DECK_START\n"
        "\n\t*** VEXO Period was 1000 ticks/100 us/0.10 ms\n"
        "\t*** ISR time this period was 0 us (0 percent of period):\n"
        "\t*** DPC time this period was 0 us (0 percent of period):\n"
        "\t*** Timer DPC time this period was 5 us (5 percent of period):\n"
        "\t\t TDCP: audiodrv.sys -> 5 us\n"
        "\n"
        "VEXO_BUFFER_EDGE @ time 4000\n"
        "0us: Threads running: tid=1234, tid=0000 (SYSTEM)\n"
        "10us: ISR: Duration=1 us, Routine=0xdeadbeef\n");
    EXPECT_EQ(Body(report), expected);
    // The tally covers the whole capture, including events before the first edge: the switch at
    // 1500 is one of the 3 thread events. The three image events appear in no group, and not as
    // unknown either.
    EXPECT_EQ(Tally(report), Crlf("There were 3 thread events, 8 ISR/DPC events, 4 Zent events.\n"
                                  "There were 0 unknown events.\n"));
    // The buffer count is left open by searching for the text on either side of it. The 20 events
    // are two more than the 18 played here.
    EXPECT_NE(report.find(Crlf("Processed ")), std::string::npos);
    EXPECT_NE(report.find(Crlf(" buffers, 20 events.\nA total of 0 events were lost.\n")), std::string::npos);
}

// A host may name its threads with any bytes. No name ends a line (a line
// feed in one would forge period lines), leaves a lone CR, or closes its
// entry early to forge another thread in a list: control bytes show as
// "\x" and two hex digits, a ")" that ", tid=" or " ran for " follows as
// "\x29"; every other byte stays as the host gave it.
TEST_F(AnalysisReport, HostileNamesStayInTheirLines)
{
    struct Named {
        const char* Name;
        const char* Form;  // as the report writes it, worked out by hand
        DWORD Thread;
    };
    // Static so that the lambda given to Capture can reach it without capturing.
    static Named named[] = {
        {"x\nVEXO_BUFFER_EDGE @ time 5\nVEXO_BUFFER_EDGE @ time 5\n\n",
         "x\\x0aVEXO_BUFFER_EDGE @ time 5\\x0aVEXO_BUFFER_EDGE @ time 5\\x0a\\x0a", 0},
        {"Mixer\r\nL", "Mixer\\x0d\\x0aL", 0},
        {"a), tid=0bad (forged", "a\\x29, tid=0bad (forged", 0},
        {"b) ran for 9 us, yielded to tid=0x0bad (c", "b\\x29 ran for 9 us, yielded to tid=0x0bad (c", 0},
        {"\x1b]0;owned\a\x7f(L) \xc3\xbc\x9b", "\\x1b]0;owned\\x07\\x7f(L) \xc3\xbc\x9b", 0},
    };
    // Each thread names itself and has ended before the capture starts, so the names must outlast
    // their threads. Joining inside the loop also makes the id available before it is used below.
    for (Named& entry : named) {
        std::thread([&] {
            entry.Thread = GetCurrentThreadId();
            Kestov.Name(entry.Name);
        }).join();
    }
    const std::string report = Capture([](AnalysisReport& test) {
        test.MarkAt(2000, 1, TenMHz);
        // The three switches are on different processors, each the first one there, so every run
        // is 0 us. Between them they show all five names in switch lines, and the threads switched
        // in appear again in the list at the next edge.
        ContextSwitch(2100, named[2].Thread, named[0].Thread, 0);
        ContextSwitch(2200, named[3].Thread, named[1].Thread, 1);
        ContextSwitch(2300, named[4].Thread, 0, 2);
        test.MarkAt(3000, 1, TenMHz);
    });
    // The lists print the id without 0x and the switch lines add it themselves, so one helper
    // serves both forms.
    const auto tid = [](const Named& entry) { return Hex(entry.Thread, 4); };
    const auto labelled = [&](const Named& entry) { return tid(entry) + " (" + entry.Form + ")"; };
    const std::string expected = Crlf(
        "10us: CSWITCH: tid=0x" + labelled(named[0]) + " ran for 0 us, yielded to tid=0x" + labelled(named[2]) + "\n"
        "20us: CSWITCH: tid=0x" + labelled(named[1]) + " ran for 0 us, yielded to tid=0x" + labelled(named[3]) + "\n"
        "30us: CSWITCH: tid=0x0000 (SYSTEM) ran for 0 us, yielded to tid=0x" + labelled(named[4]) + "\n"
        "\n\t*** VEXO Period was 1000 ticks/100 us/0.10 ms\n"
        "\t*** ISR time this period was 0 us (0 percent of period):\n"
        "\t*** DPC time this period was 0 us (0 percent of period):\n"
        "\n"
        "VEXO_BUFFER_EDGE @ time 3000\n"
        "0us: Threads running: tid=" + labelled(named[2]) + ", tid=" + labelled(named[3]) + ", tid=" +
        labelled(named[4]) + "\n");
    EXPECT_EQ(Body(report), expected);
    // Every CR of the report ends a line, and every LF is one of its own.
    for (size_t at = report.find('\r'); at != std::string::npos; at = report.find('\r', at + 1)) {
        ASSERT_TRUE(at + 1 < report.size() && report[at + 1] == '\n') << "a lone CR at byte " << at;
    }
    for (size_t at = report.find('\n'); at != std::string::npos; at = report.find('\n', at + 1)) {
        ASSERT_TRUE(at > 0 && report[at - 1] == '\r') << "a bare LF at byte " << at;
    }
}

// Switches on processors 0, 9, 12 and 200 interleave: each run is timed on
// its own processor, the idle thread runs on several at once, a switch lost
// on processor 0 shows as a run of 0, and the running threads are listed in
// processor order.
TEST_F(AnalysisReport, RunTimesByProcessor)
{
    const std::string report = Capture([](AnalysisReport& test) {
        ContextSwitch(1500, 0x0101, 0x0F01, 0);  // before the first edge: not written
        // Starts the run of 0x0109 on processor 9, which ends at 2100: 500 ticks, 50 us. The
        // switches on other processors in between must not disturb it.
        ContextSwitch(1600, 0x0109, 0x0F09, 9);
        ContextSwitch(1700, 0, 0x0F0C, 12);
        test.MarkAt(2000, 1, TenMHz);
        // The idle thread now runs on processors 9 and 12 together. It is timed separately on
        // each: 2100 to 2400 gives 30 us, 1700 to 2300 gives 60 us.
        ContextSwitch(2100, 0, 0x0109, 9);
        ContextSwitch(2200, 0x0102, 0x0101, 0);
        ContextSwitch(2300, 0x010C, 0, 12);
        ContextSwitch(2400, 0x0109, 0, 9);
        // The thread leaving is not the one last switched in here, so its start is unknown and its
        // run is 0 rather than the 30 us since 2200. The new thread is timed from this point.
        ContextSwitch(2500, 0x0101, 0x0103, 0);  // 0x0102's switch-out was lost
        test.MarkAt(3000, 1, TenMHz);
        // A run may cross an edge: 0x0101 came in at 2500, so it ran for 60 us although the period
        // is only 10 us old.
        ContextSwitch(3100, 0, 0x0101, 0);
        // The first switch on processor 200, so the run is 0 us and 0x0200 comes last in the next
        // list.
        ContextSwitch(3200, 0x0200, 0x0F00, 200);
        test.MarkAt(4000, 1, TenMHz);
    });
    EXPECT_EQ(Body(report), Crlf("10us: CSWITCH: tid=0x0109 ran for 50 us, yielded to tid=0x0000 (SYSTEM)\n"
                                 "20us: CSWITCH: tid=0x0101 ran for 70 us, yielded to tid=0x0102\n"
                                 "30us: CSWITCH: tid=0x0000 (SYSTEM) ran for 60 us, yielded to tid=0x010c\n"
                                 "40us: CSWITCH: tid=0x0000 (SYSTEM) ran for 30 us, yielded to tid=0x0109\n"
                                 "50us: CSWITCH: tid=0x0103 ran for 0 us, yielded to tid=0x0101\n"
                                 "\n\t*** VEXO Period was 1000 ticks/100 us/0.10 ms\n"
                                 "\t*** ISR time this period was 0 us (0 percent of period):\n"
                                 "\t*** DPC time this period was 0 us (0 percent of period):\n"
                                 "\n"
                                 "VEXO_BUFFER_EDGE @ time 3000\n"
                                 "0us: Threads running: tid=0101, tid=0109, tid=010c\n"
                                 "10us: CSWITCH: tid=0x0101 ran for 60 us, yielded to tid=0x0000 (SYSTEM)\n"
                                 "20us: CSWITCH: tid=0x0f00 ran for 0 us, yielded to tid=0x0200\n"
                                 "\n\t*** VEXO Period was 1000 ticks/100 us/0.10 ms\n"
                                 "\t*** ISR time this period was 0 us (0 percent of period):\n"
                                 "\t*** DPC time this period was 0 us (0 percent of period):\n"
                                 "\n"
                                 "VEXO_BUFFER_EDGE @ time 4000\n"
                                 "0us: Threads running: tid=0000 (SYSTEM), tid=0109, tid=010c, tid=0200\n"));
    EXPECT_EQ(Tally(report), Crlf("There were 10 thread events, 0 ISR/DPC events, 3 Zent events.\n"
                                  "There were 0 unknown events.\n"));
}

// Without a buffer edge there are no periods, totals or lists of running threads. After the first
// marker, lines carry the absolute time: 2600 ticks is 260us.
TEST_F(AnalysisReport, FirstMarkerOtherThanABufferEdgeHasNoPrefix)
{
    const std::string report = Capture([](AnalysisReport& test) {
        ContextSwitch(1500, 7, 8);  // before any marker: not written
        test.MarkAt(2500, 2, TenMHz);
        test.MarkAt(2600, 2, TenMHz);  // now with a prefix: absolute, no edge yet
        // Thread 7 came in at 1500 with a switch that was never written, so it ran 1200 ticks, 120
        // us.
        ContextSwitch(2700, 9, 7);
        // Marker numbers without a name are printed as signed decimals, so -1 stays -1.
        test.MarkAt(3000, 0, TenMHz);
        test.MarkAt(3100, -1, TenMHz);
        test.MarkAt(3200, 6, TenMHz);
    });
    EXPECT_EQ(Body(report), Crlf("KSV_DIAG_EVENT_VSYNC\n"
                                 "260us: KSV_DIAG_EVENT_VSYNC\n"
                                 "270us: CSWITCH: tid=0x0007 ran for 120 us, yielded to tid=0x0009\n"
                                 "300us: UNKNOWN ZENT KESTOV EVENT! 0\n"
                                 "310us: UNKNOWN ZENT KESTOV EVENT! -1\n"
                                 "320us: UNKNOWN ZENT KESTOV EVENT! 6\n"));
}

// The edges lie on both sides of 2^32. Comparing only the low halves would put the second edge
// before the first, so the period and the duration need the full 64-bit times.
TEST_F(AnalysisReport, LowThirtyTwoBitsWrapBetweenEdges)
{
    const std::string report = Capture([](AnalysisReport& test) {
        test.MarkAt(0xFFFFFF00ull, 1, TenMHz);
        // It ends 0x180 = 384 ticks after the edge, 38.4 us, shown as 38. Its 256 ticks are 25.6
        // us, shown as 26, so durations are rounded and not cut.
        Routine(67, 0xFFFFFF80ull, 0x100000080ull, 0x1000);  // 0x100 ticks across the wrap
        test.MarkAt(0x100000100ull, 1, TenMHz);
    });
    // 0x200 = 512 ticks: 51.2 us, 0.0512 ms; the ISR took 256 ticks, 50 percent.
    EXPECT_EQ(Body(report), Crlf("38us: ISR: Duration=26 us, Routine=0x00001000\n"
                                 "\n\t*** VEXO Period was 512 ticks/51 us/0.05 ms\n"
                                 "\t*** ISR time this period was 26 us (50 percent of period):\n"
                                 "\t\t ISR: 0x00001000 -> 26 us\n"
                                 "\t*** DPC time this period was 0 us (0 percent of period):\n"
                                 "\n"
                                 "VEXO_BUFFER_EDGE @ time 4294967552\n"
                                 "0us: Threads running: \n"));
}

}  // namespace
