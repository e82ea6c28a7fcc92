// The dispatcher, the order check, the time prefix and the frame of a report.
#include <gtest/gtest.h>

#include "event_builder.h"

namespace {

const std::string Rule = "\r\n\r\n" + std::string(80, '-') + "\r\n";

std::string Footer(int buffers, int events, int lost, int thread, int interrupt, int markers, int unknown)
{
    return Rule + "Processed " + std::to_string(buffers) + " buffers, " + std::to_string(events) +
           " events.\r\nA total of " + std::to_string(lost) + " events were lost.\r\nThere were " +
           std::to_string(thread) + " thread events, " + std::to_string(interrupt) + " ISR/DPC events, " +
           std::to_string(markers) + " Zent events.\r\nThere were " + std::to_string(unknown) +
           " unknown events.\r\n";
}

// A log-file header event whose payload reaches `length` bytes, with
// EventsLost set when the payload holds it.
TestEvent LogFileHeaderEvent(ULONG64 time, ULONG eventsLost, size_t length = sizeof(TRACE_LOGFILE_HEADER))
{
    Payload payload;
    payload.Zeros(offsetof(TRACE_LOGFILE_HEADER, EventsLost)).U32(eventsLost);
    payload.Data.resize(length, 0);
    return TestEvent(EventTraceGuid, 0, time, payload);
}

class ReportFrame : public AnalysisFixture {};

TEST_F(ReportFrame, HeaderEventsAddTheirLostEventsAndNothingElse)
{
    Dispatch(LogFileHeaderEvent(500, 3));
    Dispatch(LogFileHeaderEvent(10, 4));  // earlier, but header events take no part in the order check
    Dispatch(LogFileHeaderEvent(20, 99, 51));  // too short for EventsLost
    Manager->WriteReportFooter();
    EXPECT_EQ(ReportText(), Footer(0, 3, 7, 0, 0, 0, 0));
}

TEST_F(ReportFrame, HeaderEventWithoutPayloadAddsNothing)
{
    TestEvent event = LogFileHeaderEvent(5, 8);
    const_cast<EVENT_TRACE*>(event.get())->MofData = nullptr;
    Dispatch(event);
    EXPECT_EQ(Manager->GetCounts().LostEventCount, 0u);
    EXPECT_EQ(Manager->GetCounts().EventCount, 1u);
}

TEST_F(ReportFrame, EventsAreCountedByClass)
{
    const GUID otherGuid = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
    Manager->DispatchEvent(nullptr);                              // ignored
    Dispatch(TestEvent(ThreadGuid, 1, 10, Payload().Zeros(8)));  // a thread start: counted only
    Dispatch(ContextSwitchEvent(11, 5, 6));
    Dispatch(InterruptEvent(IsrEventType, 11, 12, 0x1000));
    Dispatch(InterruptEvent(40, 12, 13, 0x1000));               // any PerfInfo type
    Dispatch(MarkerEvent(14, 2));
    Dispatch(ImageEvent(0, 8, 0x1000, 0x100, KSV_W("a.sys"), ImageLoadType, 15));
    Dispatch(TestEvent(EventTraceGuid, 2, 16, Payload()));   // not a header: unknown
    Dispatch(TestEvent(otherGuid, 0, 17, Payload()));
    EXPECT_EQ(Manager->GetCounts().EventCount, 8u);
    EXPECT_EQ(Manager->GetCounts().ThreadEventCount, 1u);
    EXPECT_EQ(Manager->GetCounts().InterruptEventCount, 2u);
    EXPECT_EQ(Manager->GetCounts().DiagnosticEventCount, 1u);
    EXPECT_EQ(Manager->GetCounts().UnknownEventCount, 2u);
    EXPECT_EQ(Manager->GetCounts().LostEventCount, 0u);
}

// The host's markers and the image events reach their handlers whatever
// their type, not only the type the capture writes.
TEST_F(ReportFrame, MarkersAndImagesOfAnyTypeAreHandled)
{
    DiagnosticEventPayload marker{};
    marker.EventCode = 2;
    Dispatch(TestEvent(DiagnosticEventClassGuid, 0, 10, Payload().Fields(marker)));
    Dispatch(ImageEvent(0, 8, 0x1000, 0x100, KSV_W("\\u.sys"), ImageUnloadType, 11));
    EXPECT_EQ(ReportText(), "KSV_DIAG_EVENT_VSYNC\r\n");
    EXPECT_EQ(Manager->GetCounts().DiagnosticEventCount, 1u);
    EXPECT_EQ(Manager->GetCounts().UnknownEventCount, 0u);
    ASSERT_NE(Manager->GetImages().FindImageName(0x1080), nullptr);
    EXPECT_EQ(WideString(Manager->GetImages().FindImageName(0x1080)), KSV_W("u.sys"));
}

TEST_F(ReportFrame, OutOfOrderEventsAreReportedOnTheLineOfTheNextText)
{
    Dispatch(TestEvent(EventTraceGuid, 2, 100, Payload()));  // first event: never a message
    Dispatch(TestEvent(ThreadGuid, 1, 100, Payload()));      // equal times are in order
    Dispatch(TestEvent(ThreadGuid, 1, 99, Payload()));       // one tick back
    Configure([&](AnalysisSettings& s) { s.DetailOutputEnabled = true; });
    Dispatch(MarkerEvent(50, 2));
    EXPECT_EQ(ReportText(),
              "!!! Event is out of time order !!!  time=99, previous=100"
              "!!! Event is out of time order !!!  time=50, previous=99"
              "50us: KSV_DIAG_EVENT_VSYNC\r\n");
}

TEST_F(ReportFrame, TimePrefixIsRelativeToTheBufferEdge)
{
    struct Case {
        ULONG64 edge;
        ULONG64 time;
        double ticksPerMicrosecond;
        const char* expected;
    };
    const Case cases[] = {
        {0, 4500, 1, "4500us: "},         // no buffer edge yet: absolute
        {7000, 7000, 1, "0us: "},         // at the edge
        {1000, 4000, 2000, "2us: "},      // 1.5 rounds to 2
        {9000, 4000, 1, "4000us: "},      // an edge later than the event: absolute
        {1000, 5000, 0, "4000us: "},      // no recorded rate: ProcessorMHz (1)
    };
    for (const Case& c : cases) {
        StartOver();
        Configure([&](AnalysisSettings& s) {
            s.BufferEdgeTime = c.edge;
            s.Report.TicksPerMicrosecond = c.ticksPerMicrosecond;
        });
        TestEvent event = MarkerEvent(c.time, 2);
        Manager->WriteTimePrefix(event.get());  // detail output off: nothing
        Configure([&](AnalysisSettings& s) { s.DetailOutputEnabled = true; });
        Manager->WriteTimePrefix(event.get());
        EXPECT_EQ(ReportText(), c.expected) << c.edge << " " << c.time;
    }
}

TEST_F(ReportFrame, TickConversionUsesTheRecordedRateElseTheProcessorClock)
{
    Configure([&](AnalysisSettings& s) { s.Report.TicksPerMicrosecond = 10; });
    EXPECT_DOUBLE_EQ(Manager->TicksToMicroseconds(25), 2.5);
    Configure([&](AnalysisSettings& s) {
        s.Report.TicksPerMicrosecond = 0;
        s.Report.ProcessorMHz = 2000;
    });
    EXPECT_DOUBLE_EQ(Manager->TicksToMicroseconds(24000), 12.0);
    EXPECT_GT(Manager->TicksToMicroseconds(0x8000000000000000ull), 0.0);
}

TEST_F(ReportFrame, MissingTraceFilesLeaveTheReportEmpty)
{
    EXPECT_EQ(Manager->OpenLogFile(KSV_W("Z:\\no\\such\\folder\\KestovK2.etl")), E_INVALIDARG);
    EXPECT_EQ(Manager->OpenLogFile(KSV_W("")), E_INVALIDARG);
    EXPECT_EQ(Manager->GetFiles().LogFileCount, 0u);
    EXPECT_EQ(Manager->ProcessLogFiles(Report.get(), 1), S_OK);
    EXPECT_EQ(Manager->CloseLogFiles(), S_OK);
    EXPECT_EQ(ReportText(), "");
}

// Each report starts from nothing of the one before, even when its file
// then fails to open: the tallies, the order check, the buffer edge, the
// detail output, the running threads, and the last report's clock and streams.
TEST_F(ReportFrame, OpeningAFileStartsTheReportOver)
{
    const GUID otherGuid = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
    Configure([](AnalysisSettings& s) {
        s.Report.TicksPerMicrosecond = 10;
        s.Report.TracePointerSize = 4;
    });
    Dispatch(LogFileHeaderEvent(5, 3));
    Dispatch(ContextSwitchEvent(10, 0x0A2C, 0x0777));
    Dispatch(InterruptEvent(IsrEventType, 11, 12, 0x1000));
    Dispatch(MarkerEvent(20, 1));
    Dispatch(TestEvent(otherGuid, 0, 30, Payload()));
    const ReportCounts& counts = Manager->GetCounts();
    ASSERT_EQ(counts.EventCount, 5u);
    ASSERT_TRUE(Manager->GetProgress().DetailOutputEnabled);

    EXPECT_EQ(Manager->OpenLogFile(KSV_W("Z:\\no\\such\\folder\\KestovK2.etl")), E_INVALIDARG);
    const ULONG tallies[] = {counts.BufferCount,         counts.EventCount,          counts.LostEventCount,
                             counts.ThreadEventCount,    counts.InterruptEventCount, counts.DiagnosticEventCount,
                             counts.UnknownEventCount};
    for (ULONG tally : tallies) {
        EXPECT_EQ(tally, 0u);
    }
    const ReportProgress& progress = Manager->GetProgress();
    EXPECT_EQ(progress.PreviousEventTime, 0u);
    EXPECT_EQ(progress.BufferEdgeTime, 0u);
    EXPECT_FALSE(progress.DetailOutputEnabled);
    EXPECT_EQ(Manager->GetRunningThreads()[0].ThreadId, EmptyThreadSlot);
    const ReportSettings settings = Manager->GetSettings().Report;
    EXPECT_EQ(settings.TicksPerMicrosecond, 0.0);
    EXPECT_EQ(settings.TracePointerSize, 8u);
    EXPECT_EQ(settings.ReportFile, nullptr);
}

TEST_F(ReportFrame, OverlongPathIsRefused)
{
    const WideString path(1500, KSV_W('a'));
    EXPECT_EQ(Manager->OpenLogFile(path.c_str()), E_INVALIDARG);
    EXPECT_EQ(Manager->GetFiles().LogFileCount, 0u);
}

}  // namespace
