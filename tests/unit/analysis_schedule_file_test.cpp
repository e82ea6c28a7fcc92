// The schedule beside the report: a known sequence of events gives the
// lines worked out by hand from the file's format, and the report's own
// bytes stay as they are without it.
#include <gtest/gtest.h>

#include <functional>

#include "analysis/schedule_file.h"
#include "event_builder.h"
#include "report_capture.h"

namespace {

// Sends hand-built thread and marker events through the dispatcher with a ScheduleFile attached,
// and compares the text it writes with expected lines. Small helpers build the switch, wake and
// name records, and the fixture's Schedule begins the file, attaches it while the events run,
// detaches it and finishes it before the text is read. Times are printed in microseconds relative
// to the first edge, so earlier lines have to wait for it. The later tests cover a trace with no
// edge and one with more waiting lines than the file holds.
struct SwitchFields {
    int8_t State;
    int8_t Mode;
    int8_t Reason;
    uint8_t OldPriority;
    uint8_t NewPriority;
};

// Takes the old thread before the new one, the reverse of ContextSwitchEvent and of the order in
// which the payload is filled below.
TestEvent Switch(ULONG64 time, UCHAR processor, ULONG oldThread, ULONG newThread, const SwitchFields& fields)
{
    ContextSwitchPayload payload{};
    payload.NewThreadId = newThread;
    payload.OldThreadId = oldThread;
    payload.OldThreadState = fields.State;
    payload.OldThreadWaitMode = fields.Mode;
    payload.OldThreadWaitReason = fields.Reason;
    payload.OldThreadPriority = fields.OldPriority;
    payload.NewThreadPriority = fields.NewPriority;
    TestEvent event(ThreadGuid, ContextSwitchEventType, time, Payload().Fields(payload), 2);
    event.OnProcessor(processor);
    return event;
}

// Linux's record, with the target processor, or Windows's without.
TestEvent Wake(ULONG64 time, UCHAR processor, ULONG waker, ULONG woken, int target)
{
    Payload payload;
    // The payload names the woken thread; the waker goes into the event header through ByThread.
    payload.U32(woken).U32(0);
    // A negative target leaves the field out, so the payload has 8 bytes instead of 12 and the
    // schedule shows "-" for the target.
    if (target >= 0) {
        payload.U32(static_cast<uint32_t>(target));
    }
    TestEvent event(ThreadGuid, ReadyThreadEventType, time, payload, 2);
    event.OnProcessor(processor).ByThread(waker);
    return event;
}

// What follows the thread's name in a record that has a tail. In the expected lines, policy 1
// reads SCHED_FIFO and 0 reads SCHED_OTHER, and the priority may be negative.
struct NameTail {
    int32_t Policy;
    int32_t Priority;
    WideString Process;
};

TestEvent Name(ULONG64 time, uint32_t processId, ULONG threadId, const WideString& name, const NameTail* tail)
{
    Payload payload;
    payload.U32(processId).U32(threadId).Units(name).U16(0);
    // A null tail ends the record at the name's terminator; the schedule then shows "-" for
    // policy, priority and process.
    if (tail != nullptr) {
        payload.Fields(ThreadNameTail{tail->Policy, tail->Priority}).Units(tail->Process).U16(0);
    }
    return TestEvent(ThreadGuid, ThreadNameEventType, time, payload, 2);
}

class ScheduleFileTest : public AnalysisFixture {
protected:
    void SetUp() override
    {
        AnalysisFixture::SetUp();
        Configure([&](AnalysisSettings& s) {
            // One tick is a nanosecond, so the three decimals of a printed time hold it exactly:
            // 2500 ticks are 2.500.
            s.Report.TicksPerMicrosecond = 1000;  // nanoseconds
        });
    }

    // The events through the dispatcher with a schedule beside the report:
    // the schedule's text.
    std::string Schedule(const std::function<void()>& events)
    {
        ReportCapture capture;
        ScheduleFile schedule(capture.Stream());
        // The clock rate in ticks per second, which comes back as the file's "rate" line.
        schedule.Begin(1000000000);
        Configure([&](AnalysisSettings& s) { s.Report.Schedule = &schedule; });
        events();
        // The schedule is local to this method while the manager lives on, so the pointer has to
        // be taken back before returning. Finish comes before the text is read.
        Configure([&](AnalysisSettings& s) { s.Report.Schedule = nullptr; });
        EXPECT_TRUE(schedule.Finish());
        return capture.Text();
    }
};

// An ordinary user-mode wait, shown as "wait" and "user", with the old thread at priority 120 and
// the new one at 11.
constexpr SwitchFields UserWait{ThreadStateWaiting, WaitModeUser, WaitReasonUserRequest, 120, 11};

TEST_F(ScheduleFileTest, KnownSequenceGivesItsLines)
{
    const NameTail server{1, 88, KSV_W("pipewire")};
    // The final character is outside ASCII and is written as "?", giving "caf?".
    const NameTail shell{0, -5, WideString(KSV_W("caf")) + static_cast<WCHAR>(0x00E9)};
    const auto events = [&] {
        // Names are kept even before the first marker: this one gives the first "thread" line,
        // while the wake and switch that follow it leave none.
        Dispatch(Name(500, 18760, 0x494D, KSV_W("pipewire"), &server));
        // Before the first marker the report has no lines, nor the schedule.
        Dispatch(Wake(1000, 3, 0x494D, 0x4A10, 11));
        Dispatch(Switch(1500, 2, 0x0777, 0x0888, UserWait));
        // Code 2 starts the lines but is no edge; the marker with code 1 at 10000 is the first
        // edge and becomes time zero.
        Dispatch(MarkerEvent(2000, 2));
        // Held back until the first edge gives the base.
        Dispatch(Switch(2500, 3, 0x4A10, 0x494D, UserWait));
        // Also held: 9250 - 10000 is -750 ticks, written as -0.750.
        Dispatch(Wake(9250, 3, 0x494D, 0x4A10, 11));
        Dispatch(MarkerEvent(10000, 1));
        // The old thread is 0, so its state and reason are written as "-" although the record
        // carries values for both.
        Dispatch(Switch(4321004, 11, 0, 0x4A10, {ThreadStateReady, WaitModeKernel, WaitReasonWrPreempted, 120, 40}));
        // The wait reason decides the words for a kernel wait: PageIn gives "disk" and "pagein",
        // Executive below gives "disk" and "io", and WrKernel at the end gives "disk" and "other".
        Dispatch(Switch(5000000, 11, 0x4A10, 0, {ThreadStateWaiting, WaitModeKernel, WaitReasonPageIn, 40, 120}));
        Dispatch(Switch(5000001, 12, 0x1234, 0x4A10, {ThreadStateReady, WaitModeKernel, WaitReasonWrPreempted, 100, 40}));
        Dispatch(Switch(5100000, 12, 0x4A10, 0x1234, {ThreadStateWaiting, WaitModeKernel, WaitReasonExecutive, 40, 100}));
        Dispatch(Switch(5200000, 12, 0x1234, 0, {ThreadStateTerminated, WaitModeKernel, 0, 100, 120}));
        // A record with the thread ids alone.
        Dispatch(TestEvent(ThreadGuid, ContextSwitchEventType, 5200500, Payload().U32(0x66).U32(0x55), 2)
                     .OnProcessor(4));
        Dispatch(Wake(5200600, 4, 0x66, 0x1234, -1));
        // Windows's name record: no tail.
        Dispatch(Name(5200700, 4, 0x66, KSV_W("Worker\tA"), nullptr));
        Dispatch(Name(5200800, 18760, 0x494D, KSV_W("pipewire"), &server));  // named alike again
        // Same thread and process, but a changed name, so a new "thread" line is written; the
        // exact repeat before it adds none.
        Dispatch(Name(5200850, 18760, 0x494D, KSV_W("data-loop.0"), &server));
        Dispatch(Name(5200900, ThreadNameUnknown, 0x77, KSV_W(""), &shell));
        // Looked up later: the same name with its process, written once.
        Dispatch(Name(5200950, 31, 0x77, KSV_W(""), &shell));
        // Once the process is known, a record without it neither writes a line nor undoes what was
        // known, so the full record after it is a repeat as well.
        Dispatch(Name(5200960, ThreadNameUnknown, 0x77, KSV_W(""), &shell));
        Dispatch(Name(5200970, 31, 0x77, KSV_W(""), &shell));
        // A later edge does not move the base: 5333343 - 10000 gives 5323.343.
        Dispatch(MarkerEvent(5333343, 1));
        Dispatch(Switch(5400000, 3, 0x494D, 0, {ThreadStateWaiting, WaitModeKernel, WaitReasonWrKernel, 11, 120}));
    };
    // Compared as one string, so an extra, missing or reordered line fails too. The tab inside
    // "Worker\tA" becomes "?", since tabs separate the columns.
    EXPECT_EQ(Schedule(events),
              "Kestov schedule 1\n"
              "rate\t1000000000\n"
              "thread\t494d\t18760\tSCHED_FIFO\t88\tpipewire\tpipewire\n"
              "switch\t-7.500\t3\t4a10\t494d\twait\tuser\t120\t11\n"
              "wake\t-0.750\t494d\t4a10\t11\t3\n"
              "edge\t0.000\n"
              "switch\t4311.004\t11\t0\t4a10\t-\t-\t120\t40\n"
              "switch\t4990.000\t11\t4a10\t0\tdisk\tpagein\t40\t120\n"
              "switch\t4990.001\t12\t1234\t4a10\tready\t-\t100\t40\n"
              "switch\t5090.000\t12\t4a10\t1234\tdisk\tio\t40\t100\n"
              "switch\t5190.000\t12\t1234\t0\tdead\t-\t100\t120\n"
              "switch\t5190.500\t4\t55\t66\t-\t-\t-\t-\n"
              "wake\t5190.600\t66\t1234\t-\t4\n"
              "thread\t66\t4\t-\t-\tWorker?A\t-\n"
              "thread\t494d\t18760\tSCHED_FIFO\t88\tdata-loop.0\tpipewire\n"
              "thread\t77\t-\tSCHED_OTHER\t-5\t-\tcaf?\n"
              "thread\t77\t31\tSCHED_OTHER\t-5\t-\tcaf?\n"
              "edge\t5323.343\n"
              "switch\t5390.000\t3\t494d\t0\tdisk\tother\t11\t120\n");

    // The same events without a schedule give the same report.
    const std::string withSchedule = ReportText();
    // The first report's text is copied before this replaces the report with an empty one. The
    // second run attaches no schedule.
    StartOver();
    Configure([&](AnalysisSettings& s) { s.Report.TicksPerMicrosecond = 1000; });
    events();
    EXPECT_EQ(ReportText(), withSchedule);
}

TEST_F(ScheduleFileTest, WithoutAnEdgeTimesCountFromTheClocksZero)
{
    // The marker has code 2, so no edge ever comes and the held line is written with its own clock
    // time, 2500 ticks as 2.500.
    EXPECT_EQ(Schedule([&] {
                  Dispatch(MarkerEvent(2000, 2));
                  Dispatch(Switch(2500, 1, 5, 6, UserWait));
              }),
              "Kestov schedule 1\n"
              "rate\t1000000000\n"
              "switch\t2.500\t1\t5\t6\twait\tuser\t120\t11\n");
}

}  // namespace

namespace {

// More lines before the first edge than are held back: from then on the
// clock's zero is the base, the edge's line included.
TEST_F(ScheduleFileTest, TooManyLinesBeforeTheFirstEdgeCountFromTheClocksZero)
{
    const std::string text = Schedule([&] {
        Dispatch(MarkerEvent(2000, 2));
        // The "<=" sends one switch more than can be held. The times rise by one tick from 3000,
        // so the last is 3000 + MaxHeldLines, which the expected tail gives as 265.144.
        for (size_t i = 0; i <= ScheduleFile::MaxHeldLines; ++i) {
            Dispatch(Switch(3000 + i, 1, 5, 6, UserWait));
        }
        // With an edge as base this line would read 0.000; here it keeps its clock time,
        // 1000000.000.
        Dispatch(MarkerEvent(1000000000, 1));
    });
    // The very first switch, held at the time, also counts from zero. Only the two ends are
    // compared, as the text between them is very long.
    const std::string head = "Kestov schedule 1\nrate\t1000000000\nswitch\t3.000\t1\t5\t6\twait\tuser\t120\t11\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    const std::string tail = "switch\t265.144\t1\t5\t6\twait\tuser\t120\t11\nedge\t1000000.000\n";
    // Stops the test before the subtraction below could wrap around on a text shorter than the
    // tail.
    ASSERT_GT(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

}  // namespace
