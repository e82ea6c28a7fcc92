// Context-switch tracking: the running-thread table and the per-switch lines.
#include <gtest/gtest.h>

#include "event_builder.h"

namespace {

class ContextSwitchTest : public AnalysisFixture {
protected:
    void SetUp() override
    {
        AnalysisFixture::SetUp();
        Configure([&](AnalysisSettings& s) { s.DetailOutputEnabled = true; });
        NameThread(0x0A2C, "Mixer");
    }

    void Handle(const TestEvent& event) { Manager->HandleContextSwitch(event.get()); }
};

TEST_F(ContextSwitchTest, RunTimeIsMeasuredFromTheSwitchIn)
{
    Configure([&](AnalysisSettings& s) { s.BufferEdgeTime = 10000; });
    // The first switch finds an empty table: the new thread takes slot 0, and
    // nothing is known of how long the old one ran.
    Handle(ContextSwitchEvent(9927, 0x0A2C, 0x0777));
    Handle(ContextSwitchEvent(10012, 0, 0x0A2C));
    EXPECT_EQ(ReportText(),
              "9927us: CSWITCH: tid=0x0777 ran for 0 us, yielded to tid=0x0a2c (Mixer)\r\n"
              "12us: CSWITCH: tid=0x0a2c (Mixer) ran for 85 us, yielded to tid=0x0000 (SYSTEM)\r\n");
    EXPECT_EQ(Manager->GetRunningThreads()[0].ThreadId, 0u);
    EXPECT_EQ(Manager->GetRunningThreads()[0].SwitchInTime, 10012u);
    EXPECT_EQ(Manager->GetRunningThreads()[1].ThreadId, EmptyThreadSlot);
    EXPECT_EQ(Manager->GetCounts().ThreadEventCount, 2u);
}

// Each processor's switches pair up on their own, whatever runs on the
// others in between: beyond eight processors, with the idle thread (id 0)
// on several at once, a thread moving between processors, and a switch
// lost on one of them.
TEST_F(ContextSwitchTest, RunTimesAreKeptPerProcessor)
{
    const struct {
        ULONG64 time;
        UCHAR processor;
        ULONG oldThread;
        ULONG newThread;
        const char* line;
    } switches[] = {
        {100, 0, 0x0777, 0x0A2C, "100us: CSWITCH: tid=0x0777 ran for 0 us, yielded to tid=0x0a2c (Mixer)\r\n"},
        {110, 9, 0x0888, 0x0999, "110us: CSWITCH: tid=0x0888 ran for 0 us, yielded to tid=0x0999\r\n"},
        {120, 255, 0x0555, 0x0666, "120us: CSWITCH: tid=0x0555 ran for 0 us, yielded to tid=0x0666\r\n"},
        {150, 0, 0x0A2C, 0, "150us: CSWITCH: tid=0x0a2c (Mixer) ran for 50 us, yielded to tid=0x0000 (SYSTEM)\r\n"},
        {160, 9, 0x0999, 0, "160us: CSWITCH: tid=0x0999 ran for 50 us, yielded to tid=0x0000 (SYSTEM)\r\n"},
        // The mixer moves to processor 255 while 0 and 9 are both idle.
        {175, 255, 0x0666, 0x0A2C, "175us: CSWITCH: tid=0x0666 ran for 55 us, yielded to tid=0x0a2c (Mixer)\r\n"},
        {200, 0, 0, 0x0777, "200us: CSWITCH: tid=0x0000 (SYSTEM) ran for 50 us, yielded to tid=0x0777\r\n"},
        {230, 9, 0, 0x0888, "230us: CSWITCH: tid=0x0000 (SYSTEM) ran for 70 us, yielded to tid=0x0888\r\n"},
        // Processor 255 switched the mixer out unseen: nothing is known of
        // 0x0444's run, and the processor now runs 0x0333.
        {260, 255, 0x0444, 0x0333, "260us: CSWITCH: tid=0x0444 ran for 0 us, yielded to tid=0x0333\r\n"},
        {300, 255, 0x0333, 0, "300us: CSWITCH: tid=0x0333 ran for 40 us, yielded to tid=0x0000 (SYSTEM)\r\n"},
    };
    std::string expected;
    for (const auto& s : switches) {
        Handle(ContextSwitchEvent(s.time, s.newThread, s.oldThread, s.processor));
        expected += s.line;
    }
    EXPECT_EQ(ReportText(), expected);
    for (ULONG processor = 0; processor < RunningThreadSlotCount; ++processor) {
        const RunningThreadSlot& slot = Manager->GetRunningThreads()[processor];
        switch (processor) {
        case 0:
            EXPECT_EQ(slot.ThreadId, 0x0777u);
            EXPECT_EQ(slot.SwitchInTime, 200u);
            break;
        case 9:
            EXPECT_EQ(slot.ThreadId, 0x0888u);
            EXPECT_EQ(slot.SwitchInTime, 230u);
            break;
        case 255:
            EXPECT_EQ(slot.ThreadId, 0u);
            EXPECT_EQ(slot.SwitchInTime, 300u);
            break;
        default:
            EXPECT_EQ(slot.ThreadId, EmptyThreadSlot) << "processor " << processor;
        }
    }
    EXPECT_EQ(Manager->GetCounts().ThreadEventCount, 10u);
}

// Every processor of a large machine idles at once and each resumes: each
// idle run is its own processor's, and none is lost for want of a slot.
TEST_F(ContextSwitchTest, IdleThreadOnEveryProcessor)
{
    for (ULONG processor = 0; processor < RunningThreadSlotCount; ++processor) {
        Handle(ContextSwitchEvent(1000 + processor, 0, 0x1000 + processor, static_cast<UCHAR>(processor)));
    }
    Report->Flush();
    const size_t before = FileText().size();
    for (ULONG processor = 0; processor < RunningThreadSlotCount; ++processor) {
        Handle(ContextSwitchEvent(5000 + 2 * processor, 0x2000 + processor, 0, static_cast<UCHAR>(processor)));
    }
    const std::string resumed = ReportText().substr(before);
    for (ULONG processor = 0; processor < RunningThreadSlotCount; ++processor) {
        // Idle from 1000 + p to 5000 + 2p.
        char line[96];
        std::snprintf(line, sizeof line, "%luus: CSWITCH: tid=0x0000 (SYSTEM) ran for %lu us, yielded to tid=0x%04lx\r\n",
                      static_cast<unsigned long>(5000 + 2 * processor), static_cast<unsigned long>(4000 + processor),
                      static_cast<unsigned long>(0x2000 + processor));
        EXPECT_NE(resumed.find(line), std::string::npos) << line;
        EXPECT_EQ(Manager->GetRunningThreads()[processor].ThreadId, 0x2000 + processor);
    }
}

TEST_F(ContextSwitchTest, RunTimeUsesTheTraceClockRate)
{
    Configure([&](AnalysisSettings& s) {
        s.Report.TicksPerMicrosecond = 2.5;
        s.BufferEdgeTime = 1000;
    });
    Handle(ContextSwitchEvent(1000, 0x0A2C, 0x0777));
    Handle(ContextSwitchEvent(1000 + 2500, 0x0777, 0x0A2C));
    EXPECT_EQ(ReportText(),
              "0us: CSWITCH: tid=0x0777 ran for 0 us, yielded to tid=0x0a2c (Mixer)\r\n"
              "1000us: CSWITCH: tid=0x0a2c (Mixer) ran for 1000 us, yielded to tid=0x0777\r\n");
}

TEST_F(ContextSwitchTest, WithoutDetailOutputOnlyTheTableChanges)
{
    Configure([&](AnalysisSettings& s) { s.DetailOutputEnabled = false; });
    Handle(ContextSwitchEvent(100, 0x0A2C, 0x0777));
    Handle(ContextSwitchEvent(180, 0x0888, 0x0A2C));
    EXPECT_EQ(ReportText(), "");
    EXPECT_EQ(Manager->GetRunningThreads()[0].ThreadId, 0x0888u);
    EXPECT_EQ(Manager->GetRunningThreads()[0].SwitchInTime, 180u);
    EXPECT_EQ(Manager->GetCounts().ThreadEventCount, 2u);
}

// Only out of time order can a switch-out precede its switch-in; the slot is
// still taken over, and the run shows as 0 rather than a wrapped 2^64.
TEST_F(ContextSwitchTest, SwitchOutBeforeSwitchInShowsNoRunTime)
{
    Configure([&](AnalysisSettings& s) { s.BufferEdgeTime = 1; });
    Handle(ContextSwitchEvent(500, 0x0A2C, 0x0777));
    Handle(ContextSwitchEvent(400, 0x0999, 0x0A2C));
    EXPECT_EQ(ReportText(),
              "499us: CSWITCH: tid=0x0777 ran for 0 us, yielded to tid=0x0a2c (Mixer)\r\n"
              "399us: CSWITCH: tid=0x0a2c (Mixer) ran for 0 us, yielded to tid=0x0999\r\n");
    EXPECT_EQ(Manager->GetRunningThreads()[0].ThreadId, 0x0999u);
    EXPECT_EQ(Manager->GetRunningThreads()[0].SwitchInTime, 400u);
}

TEST_F(ContextSwitchTest, ShortPayloadIsOnlyCounted)
{
    ContextSwitchPayload fields{};
    fields.NewThreadId = 0x0A2C;
    fields.OldThreadId = 0x0777;
    Payload payload = Payload().Fields(fields);
    payload.Data.resize(7);
    Handle(TestEvent(ThreadGuid, ContextSwitchEventType, 100, payload, 2));
    EXPECT_EQ(ReportText(), "");
    EXPECT_EQ(Manager->GetRunningThreads()[0].ThreadId, EmptyThreadSlot);
    EXPECT_EQ(Manager->GetCounts().ThreadEventCount, 1u);
}

}  // namespace
