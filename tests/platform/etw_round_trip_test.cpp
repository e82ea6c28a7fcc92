// Events through a session's log file and back: every field the facility
// stamps or keeps, the header event, and the merge of several files.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "etw_test_support.h"
#include "platform/posix/etw/logfile/trace_file_format.h"
#include "support/logger_held_elsewhere.h"

namespace {

using namespace etw_test;

const std::u16string SessionName = u"Kestov Etw Round Trip";

class EtwRoundTrip : public ::testing::Test {
protected:
    // Some cases start the kernel logger.
    void SetUp() override { KSV_SKIP_WHILE_HELD_ELSEWHERE(); }

    TempDir Dir;
    RealClockAfterwards Clock;
};

// Writes one event for each case, then compares every event read with its case by position. Order
// and count therefore matter as much as the fields: a lost or doubled event would shift all that
// follow.
TEST_F(EtwRoundTrip, EveryFieldOfAProviderEventComesBack)
{
    struct Case {
        UCHAR Type;
        UCHAR Level;
        USHORT Version;
        size_t Length;
    };
    // Lengths around the 8-byte alignment and up to the largest record that
    // a 64 KB buffer (48 bytes of it the buffer's header) holds.
    constexpr size_t Largest = 64 * 1024 - 48 - sizeof(EVENT_TRACE_HEADER);
    // Largest is 65536 - 48 - 48 = 65440, which makes a record of 65488 bytes, still within the 16
    // bits of Header.Size. Levels and versions include 0 and their highest values, 255 and 65535.
    const Case cases[] = {{1, 0, 0, 0},    {2, 4, 1, 1},    {3, 5, 2, 7},      {4, 255, 65535, 8},
                          {5, 1, 3, 9},    {10, 6, 6, 16},  {11, 7, 7, 17},    {6, 2, 4, 1000},
                          {7, 3, 5, Largest}};
    const std::string file = Dir / "round.etl";
    // Taken before the session starts; with `after` it bounds the stamps the events may carry.
    const uint64_t before = ClockNow();
    {
        TraceSession session(SessionName, file);
        ASSERT_EQ(session.Status, static_cast<ULONG>(ERROR_SUCCESS));
        for (const Case& c : cases) {
            std::vector<unsigned char> data(c.Length);
            for (size_t i = 0; i < data.size(); ++i) {
                // The pattern depends on both position and type, so bytes that moved or came from
                // another case differ. Type 3 with 7 bytes gives 3, 10, 17, 24, 31, 38, 45.
                data[i] = static_cast<unsigned char>(i * 7 + c.Type);
            }
            Record record;
            BuildRecord(record, TestEventGuid, c.Type, data.data(), data.size());
            record.Header()->Class.Level = c.Level;
            record.Header()->Class.Version = c.Version;
            record.Header()->ThreadId = 0xDEAD;  // the facility stamps its own
            record.Header()->ProcessId = 0xBEEF;
            ASSERT_EQ(TraceEvent(session.Handle, record.Header()), static_cast<ULONG>(ERROR_SUCCESS)) << c.Length;
        }
        Record tooLarge;
        BuildRecord(tooLarge, TestEventGuid, 9, nullptr, 0);
        // Only Size is raised, to 65489, one byte more than fits; the record was built without
        // data. It must be refused, and it must leave no event behind, which the count of events
        // below checks.
        tooLarge.Header()->Size = static_cast<USHORT>(sizeof(EVENT_TRACE_HEADER) + Largest + 1);
        EXPECT_EQ(TraceEvent(session.Handle, tooLarge.Header()), static_cast<ULONG>(ERROR_MORE_DATA));
    }
    const uint64_t after = ClockNow();

    // The file is read after the block has ended the session.
    const ReadResult read = ReadTraces({file});
    ASSERT_EQ(read.OpenStatus, static_cast<ULONG>(ERROR_SUCCESS));
    ASSERT_EQ(read.ProcessStatus, static_cast<ULONG>(ERROR_SUCCESS));
    const std::vector<ReadEvent> events = read.Numbers();
    ASSERT_EQ(events.size(), sizeof cases / sizeof cases[0]);
    // Each stamp has to be no earlier than the one before it, the first no earlier than `before`,
    // and none later than `after`. Equal stamps are allowed.
    uint64_t previous = before;
    for (size_t n = 0; n < events.size(); ++n) {
        const Case& c = cases[n];
        const ReadEvent& event = events[n];
        EXPECT_EQ(event.Header.Class.Type, c.Type);
        EXPECT_EQ(event.Header.Class.Level, c.Level);
        EXPECT_EQ(event.Header.Class.Version, c.Version);
        EXPECT_EQ(event.Header.Size, sizeof(EVENT_TRACE_HEADER) + c.Length);
        EXPECT_EQ(event.Header.Flags, WNODE_FLAG_TRACED_GUID);
        EXPECT_EQ(event.Header.ThreadId, CurrentThreadId());
        EXPECT_EQ(event.Header.ProcessId, static_cast<ULONG>(getpid()));
        const uint64_t stamp = static_cast<uint64_t>(event.Header.TimeStamp.QuadPart);
        EXPECT_GE(stamp, previous);
        EXPECT_LE(stamp, after);
        previous = stamp;
        ASSERT_EQ(event.Data.size(), c.Length);
        // An event without data must give the consumer a null pointer, not a pointer to zero
        // bytes.
        EXPECT_EQ(event.DataIsNull, c.Length == 0);
        for (size_t i = 0; i < c.Length; ++i) {
            ASSERT_EQ(event.Data[i], static_cast<unsigned char>(i * 7 + c.Type)) << c.Length << " at " << i;
        }
    }
}

// The test clock is moved between start, event and stop (5000, 6000, 7000), so each time in the
// header shows at which of these moments it was taken.
TEST_F(EtwRoundTrip, EachFileStartsWithItsHeaderEvent)
{
    ksv_test::SetTestClock(5000, 10000000);
    const std::string file = Dir / "header.etl";
    {
        SessionSettings settings;
        settings.BufferKB = 8;
        settings.LogFileMode = EVENT_TRACE_FILE_MODE_CIRCULAR;
        settings.MaximumFileSizeMB = 1;
        TraceSession session(SessionName, file, settings);
        ASSERT_EQ(session.Status, static_cast<ULONG>(ERROR_SUCCESS));
        ksv_test::SetTestClock(6000, 12345);  // a later rate is not this file's
        ASSERT_EQ(EmitNumber(session.Handle, 1), static_cast<ULONG>(ERROR_SUCCESS));
        // The block's end stops the session, so this becomes EndTime.
        ksv_test::SetTestClock(7000, 12345);
    }
    const ReadResult read = ReadTraces({file});
    ASSERT_EQ(read.ProcessStatus, static_cast<ULONG>(ERROR_SUCCESS));
    // The header event and the one number.
    ASSERT_EQ(read.Events.size(), 2u);
    const ReadEvent& first = read.Events[0];
    ASSERT_TRUE(first.IsLogfileHeader());
    EXPECT_EQ(first.Header.TimeStamp.QuadPart, 5000);
    EXPECT_EQ(first.Header.ProcessId, static_cast<ULONG>(getpid()));
    const TRACE_LOGFILE_HEADER header = first.LogfileHeader();
    EXPECT_EQ(header.BufferSize, 8u * 1024);
    EXPECT_EQ(header.PointerSize, 8u);
    EXPECT_EQ(header.PerfFreq.QuadPart, 10000000);
    EXPECT_EQ(header.StartTime.QuadPart, 5000);
    // EndTime and BuffersWritten are known only at the stop, yet they belong in the file's first
    // event, so the header cannot stay as it was at the start.
    EXPECT_EQ(header.EndTime.QuadPart, 7000);
    EXPECT_EQ(header.EventsLost, 0u);
    EXPECT_EQ(header.BuffersWritten, 2u);  // the header buffer and one data buffer
    EXPECT_EQ(header.LogFileMode, EVENT_TRACE_FILE_MODE_CIRCULAR);
    EXPECT_EQ(header.MaximumFileSize, 1u);
    EXPECT_EQ(header.NumberOfProcessors, static_cast<ULONG>(sysconf(_SC_NPROCESSORS_ONLN)));
    // The names follow the header in the event's data.
    const std::u16string expectedNames = SessionName + u'\0' + WindowsPath(file) + u'\0';
    // Both names are UTF-16 and end in a zero, so each character counts two bytes and both
    // terminators are part of the size.
    ASSERT_EQ(first.Data.size(), sizeof(TRACE_LOGFILE_HEADER) + expectedNames.size() * 2);
    EXPECT_EQ(std::memcmp(first.Data.data() + sizeof(TRACE_LOGFILE_HEADER), expectedNames.data(),
                          expectedNames.size() * 2),
              0);

    // OpenTraceW hands the same header to the caller, ReservedFlags as set.
    ASSERT_EQ(read.Logfiles.size(), 1u);
    const TRACE_LOGFILE_HEADER& opened = read.Logfiles[0].LogfileHeader;
    EXPECT_EQ(opened.EventsLost, header.EventsLost);
    EXPECT_EQ(opened.BuffersWritten, header.BuffersWritten);
    EXPECT_EQ(opened.PerfFreq.QuadPart, header.PerfFreq.QuadPart);
    EXPECT_EQ(opened.PointerSize, 8u);
    EXPECT_EQ(opened.ReservedFlags, 2u);
    EXPECT_EQ(read.Events[1].Header.TimeStamp.QuadPart, 6000);
    // Two buffers read: the header buffer and the data buffer.
    EXPECT_EQ(read.Buffers, 2u);
}

// A rate of 0 makes QueryPerformanceFrequency fail with a zero result, and a session started then
// records that zero instead of the real clock's rate.
TEST_F(EtwRoundTrip, TestClockWithoutARateRecordsZero)
{
    ksv_test::SetTestClock(42, 0);
    const std::string file = Dir / "norate.etl";
    {
        TraceSession session(SessionName, file);
        ASSERT_EQ(session.Status, static_cast<ULONG>(ERROR_SUCCESS));
    }
    LARGE_INTEGER frequency;
    EXPECT_FALSE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency.QuadPart, 0);
    const ReadResult read = ReadTraces({file});
    // A session that received no event still leaves its header event.
    ASSERT_EQ(read.Events.size(), 1u);
    EXPECT_EQ(read.Events[0].LogfileHeader().PerfFreq.QuadPart, 0);
    ksv_test::UseRealClock();
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    // The real clock counts nanoseconds, so its rate is one thousand million a second.
    EXPECT_EQ(frequency.QuadPart, 1000000000);
}

TEST_F(EtwRoundTrip, KernelEventsKeepTheirThreadProcessAndTime)
{
    const std::string file = Dir / "kernel.etl";
    ksv_test::KernelEvent event{};
    event.Guid = TestEventGuid;
    event.Type = 36;
    // Without a running kernel session there is nowhere to put the event; the same holds again
    // once the session below has ended.
    ASSERT_EQ(ksv_test::InjectKernelEvent(event), static_cast<ULONG>(ERROR_WMI_INSTANCE_NOT_FOUND));

    unsigned char payload[24];
    for (size_t i = 0; i < sizeof payload; ++i) {
        payload[i] = static_cast<unsigned char>(i + 1);
    }
    {
        TraceSession kernel(KERNEL_LOGGER_NAMEW, file);
        ASSERT_EQ(kernel.Status, static_cast<ULONG>(ERROR_SUCCESS));
        event.Level = 4;
        event.Version = 2;
        event.ThreadId = 1234;
        event.ProcessId = 4;
        event.TimeStamp = 0;  // stamped with the clock
        event.Payload = payload;
        event.PayloadLength = sizeof payload;
        ksv_test::SetTestClock(777, 1000);
        // TimeStamp is 0, so this event takes the clock's 777.
        ASSERT_EQ(ksv_test::InjectKernelEvent(event), static_cast<ULONG>(ERROR_SUCCESS));
        // A time stamp that is set is kept as it is, although the clock still reads 777. The other
        // fields of `event` carry over from the first injection, while the payload is taken away.
        event.TimeStamp = 900;
        event.PayloadLength = 0;
        event.Payload = nullptr;
        ASSERT_EQ(ksv_test::InjectKernelEvent(event), static_cast<ULONG>(ERROR_SUCCESS));
    }
    ASSERT_EQ(ksv_test::InjectKernelEvent(event), static_cast<ULONG>(ERROR_WMI_INSTANCE_NOT_FOUND));

    const std::vector<ReadEvent> events = ReadTraces({file}).Numbers();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Header.Class.Type, 36);
    EXPECT_EQ(events[0].Header.Class.Level, 4);
    EXPECT_EQ(events[0].Header.Class.Version, 2);
    EXPECT_EQ(events[0].Header.ThreadId, 1234u);
    EXPECT_EQ(events[0].Header.ProcessId, 4u);
    EXPECT_EQ(events[0].Header.TimeStamp.QuadPart, 777);
    ASSERT_EQ(events[0].Data.size(), sizeof payload);
    EXPECT_EQ(std::memcmp(events[0].Data.data(), payload, sizeof payload), 0);
    EXPECT_EQ(events[1].Header.TimeStamp.QuadPart, 900);
    EXPECT_TRUE(events[1].Data.empty());
}

// The processor that recorded a kernel event reaches the consumer as the
// event's BufferContext, as from the kernel's own per-processor buffers;
// the header's own fields stay as they were, and a provider's event
// names no processor.
TEST_F(EtwRoundTrip, KernelEventsCarryTheirProcessor)
{
    const std::string kernelFile = Dir / "kernel.etl";
    const std::string privateFile = Dir / "private.etl";
    // The numbers are out of order, so that sorting by processor would show, and they include 0
    // and 255.
    const USHORT processors[] = {0, 1, 7, 8, 14, 255, 3};
    {
        // Both sessions start at 10, before the first event at 100.
        ksv_test::SetTestClock(10, 1000000);
        TraceSession kernel(KERNEL_LOGGER_NAMEW, kernelFile);
        TraceSession own(SessionName, privateFile);
        ASSERT_EQ(kernel.Status, static_cast<ULONG>(ERROR_SUCCESS));
        ASSERT_EQ(own.Status, static_cast<ULONG>(ERROR_SUCCESS));
        uint64_t number = 0;
        for (USHORT processor : processors) {
            ++number;
            ksv_test::KernelEvent event{};
            event.Guid = TestEventGuid;
            event.Type = 36;
            event.ThreadId = 0x0A2C;
            event.TimeStamp = 100 * number;
            // `number` changes in the next round, but each event must come back with the value it
            // had here, so its bytes have to be taken during the call.
            event.Payload = &number;
            event.PayloadLength = sizeof number;
            event.ProcessorNumber = processor;
            ASSERT_EQ(ksv_test::InjectKernelEvent(event), static_cast<ULONG>(ERROR_SUCCESS));
        }
        // Later than the last kernel event at 700, so the provider's event comes eighth in the
        // merge.
        ksv_test::SetTestClock(1000, 1000000);
        ASSERT_EQ(EmitNumber(own.Handle, 99), static_cast<ULONG>(ERROR_SUCCESS));
    }
    const ReadResult read = ReadTraces({kernelFile, privateFile});
    ASSERT_EQ(read.ProcessStatus, static_cast<ULONG>(ERROR_SUCCESS));
    const std::vector<ReadEvent> events = read.Numbers();
    // Seven kernel events and the provider's one.
    ASSERT_EQ(events.size(), 8u);
    for (size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].Number(), i + 1);
        EXPECT_EQ(events[i].BufferContext.ProcessorNumber, processors[i]);
        EXPECT_EQ(events[i].BufferContext.LoggerId, 0);
        EXPECT_EQ(events[i].Header.ThreadId, 0x0A2Cu);
        EXPECT_EQ(events[i].Header.TimeStamp.QuadPart, static_cast<LONGLONG>(100 * (i + 1)));
        // The processor must not show up in the header itself: ClientContext stays 0 and the flags
        // hold nothing extra.
        EXPECT_EQ(events[i].Header.ClientContext, 0u);
        EXPECT_EQ(events[i].Header.Flags, static_cast<ULONG>(WNODE_FLAG_TRACED_GUID));
    }
    EXPECT_EQ(events[7].Number(), 99u);
    EXPECT_EQ(events[7].BufferContext.ProcessorNumber, 0);
}

// Interleaves events of two sessions, numbers them as they are emitted, and compares the order of
// the numbers after reading both files together. The list has a tie at 200 and, at its end, an
// event emitted later with an earlier time (305 after 310).
TEST_F(EtwRoundTrip, TwoFilesMergeInTimeStampOrder)
{
    const std::string kernelFile = Dir / "k.etl";
    const std::string privateFile = Dir / "u.etl";
    // (0 kernel / 1 private session, time stamp).
    const struct {
        int Session;
        uint64_t Time;
    } emitted[] = {{1, 100}, {0, 150}, {1, 200}, {0, 200}, {0, 200}, {1, 200}, {0, 310}, {1, 305}};
    {
        ksv_test::SetTestClock(10, 1000000);
        TraceSession kernel(KERNEL_LOGGER_NAMEW, kernelFile);
        TraceSession own(SessionName, privateFile);
        ASSERT_EQ(kernel.Status, static_cast<ULONG>(ERROR_SUCCESS));
        ASSERT_EQ(own.Status, static_cast<ULONG>(ERROR_SUCCESS));
        uint64_t number = 0;
        for (const auto& e : emitted) {
            ++number;
            if (e.Session == 0) {
                ksv_test::KernelEvent event{};
                event.Guid = TestEventGuid;
                // A kernel event brings its own time, while the provider's event below takes it
                // from the test clock, which therefore has to be set before each one.
                event.TimeStamp = e.Time;
                event.Payload = &number;
                event.PayloadLength = sizeof number;
                ASSERT_EQ(ksv_test::InjectKernelEvent(event), static_cast<ULONG>(ERROR_SUCCESS));
            } else {
                ksv_test::SetTestClock(e.Time, 1000000);
                ASSERT_EQ(EmitNumber(own.Handle, number), static_cast<ULONG>(ERROR_SUCCESS));
            }
        }
    }
    const ReadResult read = ReadTraces({kernelFile, privateFile});
    ASSERT_EQ(read.ProcessStatus, static_cast<ULONG>(ERROR_SUCCESS));
    // One header event for each file and the eight numbered ones. Both sessions started at 10, so
    // the headers come before all events.
    ASSERT_EQ(read.Events.size(), 2u + 8u);
    EXPECT_TRUE(read.Events[0].IsLogfileHeader());
    EXPECT_TRUE(read.Events[1].IsLogfileHeader());
    std::vector<uint64_t> order;
    // Numbers leaves out the header events, whose data is no number.
    for (const ReadEvent& event : read.Numbers()) {
        order.push_back(event.Number());
    }
    // Numbered by emission: 1 at 100, 2 at 150; at 200 the kernel file's 4
    // and 5 before the private file's 3 and 6; 8 at 305 before 7 at 310.
    const std::vector<uint64_t> expected = {1, 2, 4, 5, 3, 6, 8, 7};
    EXPECT_EQ(order, expected);
    // Here the headers are included: no event of the merged stream may be older than the one
    // before it.
    uint64_t previous = 0;
    for (const ReadEvent& event : read.Events) {
        EXPECT_GE(static_cast<uint64_t>(event.Header.TimeStamp.QuadPart), previous);
        previous = static_cast<uint64_t>(event.Header.TimeStamp.QuadPart);
    }
}

TEST_F(EtwRoundTrip, ManyBuffersComeBackInOrderWithoutLoss)
{
    const std::string file = Dir / "many.etl";
    SessionSettings settings;
    // A record is 48 bytes of header and 8 of number, 56 in all; of the 1024 bytes 976 remain
    // after the buffer's header, and 976 / 56 gives 17.
    settings.BufferKB = 1;  // 17 events to a buffer
    settings.MinimumBuffers = 64;
    // Minimum and maximum are equal, so the number of buffers is fixed and cannot grow to hide a
    // shortage.
    settings.MaximumBuffers = 64;
    constexpr uint64_t Count = 5000;
    ULONG lost = 0;
    {
        TraceSession session(SessionName, file, settings);
        ASSERT_EQ(session.Status, static_cast<ULONG>(ERROR_SUCCESS));
        for (uint64_t i = 0; i < Count; ++i) {
            // Refused events are counted rather than asserted one by one, so the total shows at
            // the end.
            if (EmitNumber(session.Handle, i) != ERROR_SUCCESS) {
                ++lost;
            }
            // True after the 500th, 1000th and each further 500th event. 500 events fill 29
            // buffers and part of a thirtieth.
            if (i % 500 == 499) {
                ASSERT_EQ(session.Flush(), static_cast<ULONG>(ERROR_SUCCESS));
            }
        }
        EXPECT_EQ(session.Stop(), static_cast<ULONG>(ERROR_SUCCESS));
        EXPECT_EQ(session.Block.Properties()->EventsLost, 0u);
        // 5000 / 17 is 294 in whole numbers, and the header buffer makes 295. It is a lower bound,
        // since each flush also writes a buffer that is only partly full.
        EXPECT_GE(session.Block.Properties()->BuffersWritten, 1 + Count / 17);
    }
    // A flush every 500 events (30 buffers) keeps the 64 buffers from running out.
    EXPECT_EQ(lost, 0u);
    const ReadResult read = ReadTraces({file});
    const std::vector<ReadEvent> events = read.Numbers();
    ASSERT_EQ(events.size(), Count);
    for (size_t i = 0; i < events.size(); ++i) {
        // Position and number must agree, so a lost, doubled or misplaced event fails at the first
        // place it shows.
        ASSERT_EQ(events[i].Number(), i);
    }
    EXPECT_EQ(read.Events[0].LogfileHeader().EventsLost, 0u);
    // Both counts include the header buffer.
    EXPECT_EQ(read.Buffers, read.Events[0].LogfileHeader().BuffersWritten);
}

// Two threads write through lanes of their own, so their buffers overlap in
// time: the reader merges the buffers of one file by time stamp. Thread A
// writes the even numbers at times 10, 30, 50, ..., thread B afterwards the
// odd ones at 20, 40, 60, ...: read back in buffer order they would come
// as all of A's, then all of B's.
TEST_F(EtwRoundTrip, BuffersOfOneFileMergeInTimeStampOrder)
{
    const std::string file = Dir / "lanes.etl";
    SessionSettings settings;
    settings.BufferKB = 1;  // 17 events to a buffer
    settings.MinimumBuffers = 64;
    settings.MaximumBuffers = 64;
    // 200 events fill 12 buffers for each thread, so the 64 suffice without a flush.
    constexpr uint64_t PerThread = 200;
    {
        TraceSession session(SessionName, file, settings);
        ASSERT_EQ(session.Status, static_cast<ULONG>(ERROR_SUCCESS));
        // The second thread starts only after the first was joined, so the two never set the clock
        // at the same time.
        for (const uint64_t parity : {0u, 1u}) {
            std::thread writer([&] {
                for (uint64_t i = 0; i < PerThread; ++i) {
                    // Number n gets the time 10 * (n + 1): for i = 3 and parity 1 that is number 7
                    // at 80. Ordered by time, the events are thus ordered by number. When the
                    // second thread begins, the clock goes back from 3990 to 20.
                    ksv_test::SetTestClock(10 + 20 * i + 10 * parity, 1000);
                    EXPECT_EQ(EmitNumber(session.Handle, 2 * i + parity), static_cast<ULONG>(ERROR_SUCCESS));
                }
            });
            writer.join();
        }
        EXPECT_EQ(session.Stop(), static_cast<ULONG>(ERROR_SUCCESS));
    }
    const ReadResult read = ReadTraces({file});
    const std::vector<ReadEvent> events = read.Numbers();
    ASSERT_EQ(events.size(), 2 * PerThread);
    for (size_t i = 0; i < events.size(); ++i) {
        // Even and odd numbers must alternate although they lie in different buffers.
        ASSERT_EQ(events[i].Number(), i);
    }
    EXPECT_EQ(read.Buffers, read.Events[0].LogfileHeader().BuffersWritten);
}

// Writers racing flushes through a few 1 KB buffers, each record with a
// payload of 0 to 40 bytes, so that a reused buffer holds its records at
// other offsets than before: every record a writer was told is written
// comes back whole and in its writer's order, and nothing of a buffer's
// earlier use shows in the file (alignment padding and the space past
// ValidBytes are zero). The writers go on until the buffers were reused
// often enough, or until a minute has passed (on a loaded machine they may
// not get through their first records by then); a writer refused for want
// of a buffer lets the facility's writer thread run, which on two
// processors it would hardly do.
TEST_F(EtwRoundTrip, RecordsOfEveryLengthComeBackWholeThroughReusedBuffers)
{
    constexpr uint32_t BufferBytes = 1024;
    constexpr int Writers = 4;
    constexpr uint32_t PerWriter = 30000;        // at least, and
    // Version holds the low 16 bits of the number and Level the next 8, so 2^24 is the most that
    // can be told apart.
    constexpr uint32_t MaxPerWriter = 1u << 24;  // at most: numbered in Version and Level
    const std::string file = Dir / "reuse.etl";
    SessionSettings settings;
    settings.BufferKB = BufferBytes / 1024;
    settings.MinimumBuffers = 8;
    settings.MaximumBuffers = 8;
    // 80 buffers, ten uses of each of the 8. The writers go on until more than twice as many are
    // written; the check at the end asks only for more than 80.
    const ULONG reusedEnough = 10 * settings.MaximumBuffers;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // From 0 to 40 bytes. 41 lengths in turn keep the record boundaries from falling at the same
    // offsets in each buffer.
    const auto lengthOf = [](uint32_t i) { return static_cast<size_t>(i % 41); };
    // Depends on writer, record and position, so that bytes left by another record or another
    // writer are likely to differ from those expected.
    const auto byteOf = [](int writer, uint32_t i, size_t k) {
        return static_cast<unsigned char>(i * 7 + k * 13 + static_cast<uint32_t>(writer));
    };
    // Counts the records that TraceEvent accepted; the reader must find exactly that many.
    std::atomic<uint64_t> written{0};
    // `enough` lets a writer stop once it has done its PerWriter records, while `timeUp` stops it
    // at once.
    std::atomic<bool> enough{false};
    std::atomic<bool> timeUp{false};
    ULONG buffersWritten = 0;
    {
        TraceSession session(SessionName, file, settings);
        ASSERT_EQ(session.Status, static_cast<ULONG>(ERROR_SUCCESS));
        std::atomic<int> running{Writers};
        std::vector<std::thread> threads;
        for (int w = 0; w < Writers; ++w) {
            // `w` is captured by value because the loop changes it while the threads run; the rest
            // is shared by reference and outlives them, as they are joined in this block.
            threads.emplace_back([&, w] {
                Record record;
                // Up to PerWriter only the time limit ends the loop; after that `enough` does too,
                // and MaxPerWriter is the limit in any case.
                for (uint32_t i = 0; i < MaxPerWriter && !timeUp.load(std::memory_order_relaxed) &&
                                     (i < PerWriter || !enough.load(std::memory_order_relaxed));
                     ++i) {
                    // Holds the longest payload that lengthOf gives.
                    unsigned char data[40];
                    for (size_t k = 0; k < lengthOf(i); ++k) {
                        data[k] = byteOf(w, i, k);
                    }
                    BuildRecord(record, TestEventGuid, static_cast<UCHAR>(w + 1), data, lengthOf(i));
                    record.Header()->Class.Version = static_cast<USHORT>(i & 0xFFFF);
                    // Record 70000 gets Version 4464 and Level 1, since 70000 = 65536 + 4464.
                    record.Header()->Class.Level = static_cast<UCHAR>(i >> 16);
                    const ULONG result = TraceEvent(session.Handle, record.Header());
                    // Lack of a free buffer is an expected refusal. The record is not tried again
                    // and its number is used up, so the reader may find gaps.
                    if (result != ERROR_SUCCESS && result != ERROR_NOT_ENOUGH_MEMORY) {
                        ADD_FAILURE() << "TraceEvent gave " << result;
                        break;  // the loop below waits for this thread to end
                    }
                    if (result == ERROR_SUCCESS) {
                        written.fetch_add(1, std::memory_order_relaxed);
                    } else {
                        std::this_thread::yield();
                    }
                }
                // The release pairs with the acquire in the flush loop, which ends when all
                // writers have counted themselves out.
                running.fetch_sub(1, std::memory_order_release);
            });
        }
        // Flushes seal buffers while writers are still copying into them.
        ULONG flushed = ERROR_SUCCESS;
        while (running.load(std::memory_order_acquire) != 0 && flushed == ERROR_SUCCESS) {
            flushed = session.Flush();
            // Each flush brings the session's properties up to date, so the count is read right
            // after it.
            if (session.Block.Properties()->BuffersWritten > 2 * reusedEnough) {
                enough.store(true, std::memory_order_relaxed);
            }
            if (std::chrono::steady_clock::now() > deadline) {
                timeUp.store(true, std::memory_order_relaxed);
            }
        }
        // If a flush failed, the loop ended before setting this, and the writers would otherwise
        // go on to MaxPerWriter or the time limit, which nobody would set any more.
        enough.store(true, std::memory_order_relaxed);
        for (std::thread& thread : threads) {
            thread.join();
        }
        // Checked only after the joins: an assertion that left the test earlier would destroy
        // threads that are still joinable, which ends the process.
        EXPECT_EQ(flushed, static_cast<ULONG>(ERROR_SUCCESS));
        ASSERT_EQ(session.Stop(), static_cast<ULONG>(ERROR_SUCCESS));
        // Kept for the check at the end, when the session no longer exists.
        buffersWritten = session.Block.Properties()->BuffersWritten;
    }

    const ReadResult read = ReadTraces({file});
    ASSERT_EQ(read.ProcessStatus, static_cast<ULONG>(ERROR_SUCCESS));
    const std::vector<ReadEvent> events = read.Numbers();
    EXPECT_EQ(events.size(), written.load());
    int64_t last[Writers];
    // Starts at -1 so that record 0 counts as later; the signed 64-bit type is needed for that
    // comparison.
    std::fill(std::begin(last), std::end(last), -1);
    for (const ReadEvent& event : events) {
        // Type is the writer's number plus one. The range is checked before it is used as an index
        // into `last`.
        const int w = event.Header.Class.Type - 1;
        ASSERT_TRUE(w >= 0 && w < Writers) << w;
        const uint32_t i = event.Header.Class.Version | static_cast<uint32_t>(event.Header.Class.Level) << 16;
        // Greater, not one more: refused records leave gaps, but a repeat or a step back within
        // one writer is an error.
        ASSERT_GT(static_cast<int64_t>(i), last[w]) << "writer " << w;
        last[w] = i;
        ASSERT_EQ(event.Data.size(), lengthOf(i)) << "writer " << w << " event " << i;
        for (size_t k = 0; k < event.Data.size(); ++k) {
            ASSERT_EQ(event.Data[k], byteOf(w, i, k)) << "writer " << w << " event " << i << " byte " << k;
        }
    }

    // The reader hands out only records, so the padding and the unused ends of buffers have to be
    // looked at in the file itself.
    std::ifstream in(file, std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_EQ(bytes.size() % BufferBytes, 0u);
    // Begins at the second buffer; the first holds the file's header event.
    for (size_t at = BufferBytes; at < bytes.size(); at += BufferBytes) {
        const unsigned char* buffer = bytes.data() + at;
        ksv_etw::TraceBufferHeader header;
        std::memcpy(&header, buffer, sizeof header);
        // Keeps the walk below inside this buffer.
        ASSERT_LE(header.ValidBytes, BufferBytes);
        uint32_t offset = ksv_etw::BufferHeaderSize;
        while (offset < header.ValidBytes) {
            USHORT size;
            // Size is the first field of an event header, so the two bytes at the record's start
            // give its length.
            std::memcpy(&size, buffer + offset, sizeof size);
            // Also keeps the walk moving: with a size of 0 the offset would stay where it is.
            ASSERT_GE(size, sizeof(EVENT_TRACE_HEADER)) << "buffer at " << at << ", offset " << offset;
            // Records start on 8-byte boundaries: one of 49 bytes takes 56, and the 7 bytes
            // between must be zero.
            const uint32_t end = offset + ksv_etw::AlignRecord(size);
            for (uint32_t b = offset + size; b < end; ++b) {
                ASSERT_EQ(buffer[b], 0) << "padding of the record at " << offset << " in the buffer at " << at;
            }
            offset = end;
        }
        for (uint32_t b = header.ValidBytes; b < BufferBytes; ++b) {
            ASSERT_EQ(buffer[b], 0) << "past ValidBytes in the buffer at " << at;
        }
    }
    // Comes last, so that everything written was checked even when the machine was too slow; too
    // little reuse is then reported as a skip, not as a failure.
    if (buffersWritten <= reusedEnough) {
        GTEST_SKIP() << "only " << buffersWritten << " buffers were written in 60 s (wanted more than "
                     << reusedEnough << "): the buffers were hardly reused";
    }
}

}  // namespace
