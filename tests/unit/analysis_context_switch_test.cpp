// Context-switch tracking: the running-thread table and the per-switch lines.
#include <gtest/gtest.h>

#include "event_builder.h"

namespace {

class ContextSwitchTest : public AnalysisFixture {
protected:
    void SetUp() override
    {
        AnalysisFixture::SetUp();
        DetailOutputEnabled = true;
        NameThread(0x0A2C, "Mixer");
    }

    void Handle(const TestEvent& event) { Manager->HandleContextSwitch(event.get()); }
};

TEST_F(ContextSwitchTest, RunTimeIsMeasuredFromTheSwitchIn)
{
    Manager->BufferEdgeTime = 10000;
    // The first switch finds an empty table: the new thread takes slot 0, and
    // nothing is known of how long the old one ran.
    Handle(ContextSwitchEvent(9927, 0x0A2C, 0x0777));
    Handle(ContextSwitchEvent(10012, 0, 0x0A2C));
    EXPECT_EQ(ReportText(),
              "9927us: CSWITCH: tid=0x0777 ran for 0 us, yielded to tid=0x0a2c (Mixer)\r\n"
              "12us: CSWITCH: tid=0x0a2c (Mixer) ran for 85 us, yielded to tid=0x0000 (SYSTEM)\r\n");
    EXPECT_EQ(RunningThreadTable[0].ThreadId, 0u);
    EXPECT_EQ(RunningThreadTable[0].SwitchInTime, 10012u);
    EXPECT_EQ(RunningThreadTable[1].ThreadId, EmptyThreadSlot);
    EXPECT_EQ(Manager->ThreadEventCount, 2u);
}

TEST_F(ContextSwitchTest, NinthUnknownThreadFindsTheTableFull)
{
    for (ULONG i = 0; i < 9; ++i) {
        Handle(ContextSwitchEvent(100 + i, 0x200 + i, 0x100 + i));
    }
    for (ULONG slot = 0; slot < RunningThreadSlotCount; ++slot) {
        EXPECT_EQ(RunningThreadTable[slot].ThreadId, 0x200 + slot) << "slot " << slot;
        EXPECT_EQ(RunningThreadTable[slot].SwitchInTime, 100 + slot) << "slot " << slot;
    }
    // The ninth thread was stored nowhere, so switching it out finds nothing.
    Handle(ContextSwitchEvent(150, 0x300, 0x208));
    // A stored one is found and replaced in place.
    Handle(ContextSwitchEvent(160, 0x301, 0x203));
    const std::string report = ReportText();
    EXPECT_NE(report.find("108us: CSWITCH: tid=0x0108 ran for 0 us, yielded to tid=0x0208\r\n"), std::string::npos);
    EXPECT_NE(report.find("150us: CSWITCH: tid=0x0208 ran for 0 us, yielded to tid=0x0300\r\n"), std::string::npos);
    EXPECT_NE(report.find("160us: CSWITCH: tid=0x0203 ran for 57 us, yielded to tid=0x0301\r\n"), std::string::npos);
    EXPECT_EQ(RunningThreadTable[3].ThreadId, 0x301u);
    EXPECT_EQ(RunningThreadTable[3].SwitchInTime, 160u);
    EXPECT_EQ(Manager->ThreadEventCount, 11u);
}

TEST_F(ContextSwitchTest, IdInTwoSlotsUsesTheLowerOne)
{
    // Two processors go idle (thread 0 on both).
    Handle(ContextSwitchEvent(100, 0, 0x111));
    Handle(ContextSwitchEvent(200, 0, 0x222));
    Handle(ContextSwitchEvent(250, 0x12345, 0));
    EXPECT_EQ(RunningThreadTable[0].ThreadId, 0x12345u);
    EXPECT_EQ(RunningThreadTable[0].SwitchInTime, 250u);
    EXPECT_EQ(RunningThreadTable[1].ThreadId, 0u);
    EXPECT_EQ(RunningThreadTable[1].SwitchInTime, 200u);
    EXPECT_EQ(ReportText(),
              "100us: CSWITCH: tid=0x0111 ran for 0 us, yielded to tid=0x0000 (SYSTEM)\r\n"
              "200us: CSWITCH: tid=0x0222 ran for 0 us, yielded to tid=0x0000 (SYSTEM)\r\n"
              "250us: CSWITCH: tid=0x0000 (SYSTEM) ran for 150 us, yielded to tid=0x12345\r\n");
}

TEST_F(ContextSwitchTest, RunTimeUsesTheTraceClockRate)
{
    Manager->TicksPerMicrosecond = 2.5;
    Manager->BufferEdgeTime = 1000;
    Handle(ContextSwitchEvent(1000, 0x0A2C, 0x0777));
    Handle(ContextSwitchEvent(1000 + 2500, 0x0777, 0x0A2C));
    EXPECT_EQ(ReportText(),
              "0us: CSWITCH: tid=0x0777 ran for 0 us, yielded to tid=0x0a2c (Mixer)\r\n"
              "1000us: CSWITCH: tid=0x0a2c (Mixer) ran for 1000 us, yielded to tid=0x0777\r\n");
}

TEST_F(ContextSwitchTest, WithoutDetailOutputOnlyTheTableChanges)
{
    DetailOutputEnabled = false;
    Handle(ContextSwitchEvent(100, 0x0A2C, 0x0777));
    Handle(ContextSwitchEvent(180, 0x0888, 0x0A2C));
    EXPECT_EQ(ReportText(), "");
    EXPECT_EQ(RunningThreadTable[0].ThreadId, 0x0888u);
    EXPECT_EQ(RunningThreadTable[0].SwitchInTime, 180u);
    EXPECT_EQ(Manager->ThreadEventCount, 2u);
}

// Only out of time order can a switch-out precede its switch-in; the slot is
// still taken over, and the run shows as 0 rather than a wrapped 2^64.
TEST_F(ContextSwitchTest, SwitchOutBeforeSwitchInShowsNoRunTime)
{
    Manager->BufferEdgeTime = 1;
    Handle(ContextSwitchEvent(500, 0x0A2C, 0x0777));
    Handle(ContextSwitchEvent(400, 0x0999, 0x0A2C));
    EXPECT_EQ(ReportText(),
              "499us: CSWITCH: tid=0x0777 ran for 0 us, yielded to tid=0x0a2c (Mixer)\r\n"
              "399us: CSWITCH: tid=0x0a2c (Mixer) ran for 0 us, yielded to tid=0x0999\r\n");
    EXPECT_EQ(RunningThreadTable[0].ThreadId, 0x0999u);
    EXPECT_EQ(RunningThreadTable[0].SwitchInTime, 400u);
}

TEST_F(ContextSwitchTest, ShortPayloadIsOnlyCounted)
{
    PayloadBuilder payload = PayloadBuilder().U32(0x0A2C).U32(0x0777);
    payload.Bytes.resize(7);
    Handle(TestEvent(ThreadGuid, ContextSwitchEventType, 100, payload, 2));
    EXPECT_EQ(ReportText(), "");
    EXPECT_EQ(RunningThreadTable[0].ThreadId, EmptyThreadSlot);
    EXPECT_EQ(Manager->ThreadEventCount, 1u);
}

}  // namespace
