// The kernel session's compact file: the same events come back as from a
// plain file of the same session, byte for byte and buffer for buffer; a
// circular file keeps the newest; damage is read as far as it is sound.
#include <sys/stat.h>

#include <fstream>
#include <random>

#include "etw_test_support.h"
#include "events/kernel_events.h"
#include "platform/posix/etw/logfile/compact_buffer.h"
#include "support/logger_held_elsewhere.h"

namespace {

using namespace etw_test;

const std::u16string PrivateName = u"Kestov Etw Compact File";
constexpr GUID ThreadGuid = AsGuid<GUID>(ThreadClass);
constexpr GUID PerfInfoGuid = AsGuid<GUID>(PerfInfoClass);
constexpr GUID ImageGuid = AsGuid<GUID>(ImageLoadClass);

// A kernel stream as the tracefs source makes it, and more: switches of
// threads taking turns with the idle thread on a few processors, wake-ups,
// interrupts and DPCs of a few routines, image listings repeated at every
// few hundred events, records of classes of no fixed layout and of every
// length, processors up to 255, stamps that sometimes step back.
class KernelStream {
public:
    KernelStream(uint32_t seed, bool stepsBack) : Random(seed), StepsBack(stepsBack) {}

    struct Event {
        ksv_test::KernelEvent Header{};
        std::vector<unsigned char> Payload;
    };

    Event Next()
    {
        Event event;
        ksv_test::KernelEvent& e = event.Header;
        Time += Pick(40000);
        e.TimeStamp = StepsBack && Pick(50) == 0 ? Time - Pick(3000) : Time;
        e.ProcessorNumber = static_cast<USHORT>(Pick(40) == 0 ? 255 : Pick(4));
        const uint32_t cpu = e.ProcessorNumber % 4;
        const uint32_t kind = Count++ % 300 < 6 ? 99 : static_cast<uint32_t>(Pick(100));
        if (kind < 45) {
            ContextSwitchPayload payload{};
            payload.OldThreadId = Running[cpu];
            payload.NewThreadId = Running[cpu] == 0 ? 1000 + static_cast<uint32_t>(Pick(6)) : 0;
            payload.NewThreadPriority = static_cast<int8_t>(Pick(3) * 8);
            payload.OldThreadState = static_cast<int8_t>(Pick(2) + 4);
            payload.NewThreadWaitTime = static_cast<uint32_t>(Pick(4) == 0 ? Pick(100000) : 0);
            Running[cpu] = payload.NewThreadId;
            Fill(event, ThreadGuid, ContextSwitchEventType, 2, payload.NewThreadId, &payload, sizeof payload);
        } else if (kind < 65) {
            const uint32_t woken[2] = {1000 + static_cast<uint32_t>(Pick(6)), 0x01000001};
            Fill(event, ThreadGuid, 50, 2, Running[cpu], woken, sizeof woken);
        } else if (kind < 90) {
            IsrPayload isr{};
            isr.InitialTime = e.TimeStamp - Pick(5000);
            isr.Routine = 0xFFFFFFFFC0000000ull + 0x100 * Pick(3);
            isr.Vector = static_cast<uint16_t>(30 + Pick(3));
            const uint8_t type = kind < 70 ? IsrEventType : kind < 80 ? DpcEventType : TimerDpcEventType;
            Fill(event, PerfInfoGuid, type, 2, Running[cpu], &isr, type == IsrEventType ? sizeof isr : 16);
        } else if (kind < 97) {
            std::vector<unsigned char> bytes(static_cast<size_t>(Pick(kind == 96 ? 3000 : 40)));
            for (unsigned char& byte : bytes) {
                byte = static_cast<unsigned char>(Pick(kind == 95 ? 256 : 3));
            }
            const GUID other = {0x5a5a0000u + static_cast<uint32_t>(Pick(3)), 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
            Fill(event, other, static_cast<UCHAR>(Pick(4)), 0, static_cast<ULONG>(Pick(1u << 31)), bytes.data(),
                 bytes.size());
        } else {
            // An image of the listing: the same few images over and over.
            const uint64_t image = Pick(5);
            std::vector<unsigned char> bytes(sizeof(ImagePayloadV3_64) + 2 * (6 + image));
            ImagePayloadV3_64 payload{};
            payload.ImageBase = 0xFFFFFFFFA0000000ull + (image << 20);
            payload.ImageSize = 0x1000 * (image + 1);
            std::memcpy(bytes.data(), &payload, sizeof payload);
            for (size_t i = 0; i < 5 + image; ++i) {
                bytes[sizeof payload + 2 * i] = static_cast<unsigned char>('a' + i);
            }
            Fill(event, ImageGuid, ImageListedEventType, 3, 0, bytes.data(), bytes.size());
        }
        return event;
    }

private:
    uint64_t Pick(uint64_t below) { return std::uniform_int_distribution<uint64_t>(0, below - 1)(Random); }

    static void Fill(Event& event, const GUID& guid, UCHAR type, USHORT version, ULONG thread, const void* payload,
                     size_t length)
    {
        event.Header.Guid = guid;
        event.Header.Type = type;
        event.Header.Version = version;
        event.Header.ThreadId = thread;
        event.Header.ProcessId = thread == 0 ? 0 : 4242;
        const auto* bytes = static_cast<const unsigned char*>(payload);
        event.Payload.assign(bytes, bytes + length);
    }

    std::mt19937_64 Random;
    bool StepsBack;
    uint64_t Time = 1000000;
    uint64_t Count = 0;
    uint32_t Running[4] = {0, 0, 0, 0};
};

// Stamps step back in a plain-against-compact run, not where a wrapped file's
// tail is compared, which would then merge differently at its first buffer.
bool StampsMayStepBack(const SessionSettings& settings)
{
    return settings.LogFileMode != EVENT_TRACE_FILE_MODE_CIRCULAR;
}

struct Capture {
    ReadResult Read;
    uint64_t FileBytes = 0;
    uint32_t Written = 0;
};

class EtwCompactFile : public ::testing::Test {
protected:
    ~EtwCompactFile() override { ksv_test::StoreKernelBuffersCompactly(true); }
    void SetUp() override { KSV_SKIP_WHILE_HELD_ELSEWHERE(); }

    // `count` events of the stream into a kernel session stored compactly
    // or plain, flushed now and then so that no buffer runs short.
    Capture Record(bool compact, uint32_t seed, uint32_t count, const SessionSettings& settings,
                   const std::string& name)
    {
        ksv_test::StoreKernelBuffersCompactly(compact);
        ksv_test::UseInjectedKernelSource(true);
        const std::string file = Dir / name;
        Capture capture;
        {
            TraceSession kernel(KERNEL_LOGGER_NAMEW, file, settings);
            // Taken since the fixture's wait: by another process only.
            if (kernel.Status == ERROR_ALREADY_EXISTS) {
                Skip = ksv_support::HeldElsewhere();
                if (!Skip.empty()) {
                    return capture;
                }
            }
            EXPECT_EQ(kernel.Status, static_cast<ULONG>(ERROR_SUCCESS));
            KernelStream stream(seed, StampsMayStepBack(settings));
            for (uint32_t i = 0; i < count; ++i) {
                KernelStream::Event event = stream.Next();
                event.Header.Payload = event.Payload.data();
                event.Header.PayloadLength = static_cast<ULONG>(event.Payload.size());
                if (ksv_test::InjectKernelEvent(event.Header) == ERROR_SUCCESS) {
                    ++capture.Written;
                }
                if (i % 1500 == 1499) {
                    kernel.Flush();
                }
            }
        }
        struct stat status{};
        stat(file.c_str(), &status);
        capture.FileBytes = static_cast<uint64_t>(status.st_size);
        capture.Read = ReadTraces({file});
        return capture;
    }

    TempDir Dir;
    RealClockAfterwards Clock;
    std::string Skip;  // who took the kernel logger from under the test
};

void ExpectSameEvents(const std::vector<ReadEvent>& plain, const std::vector<ReadEvent>& compact)
{
    ASSERT_EQ(plain.size(), compact.size());
    for (size_t i = 1; i < plain.size(); ++i) {  // the header events differ in their file's facts
        SCOPED_TRACE(i);
        ASSERT_EQ(std::memcmp(&plain[i].Header, &compact[i].Header, sizeof plain[i].Header), 0);
        ASSERT_EQ(std::memcmp(&plain[i].BufferContext, &compact[i].BufferContext, sizeof plain[i].BufferContext), 0);
        ASSERT_EQ(plain[i].Data, compact[i].Data);
    }
}

TEST_F(EtwCompactFile, GivesBackTheEventsAndBuffersOfAPlainFile)
{
    SessionSettings settings;
    settings.MaximumBuffers = 32;
    const Capture plain = Record(false, 7, 40000, settings, "plain.etl");
    if (!Skip.empty()) {
        GTEST_SKIP() << "another process took the kernel logger: " << Skip;
    }
    const Capture compact = Record(true, 7, 40000, settings, "compact.etl");
    ASSERT_EQ(plain.Written, 40000u);
    ASSERT_EQ(compact.Written, 40000u);
    ASSERT_EQ(plain.Read.Logfiles.at(0).LogfileHeader.EventsLost, 0u);
    ASSERT_EQ(compact.Read.Logfiles.at(0).LogfileHeader.EventsLost, 0u);
    ExpectSameEvents(plain.Read.Events, compact.Read.Events);
    EXPECT_EQ(plain.Read.Events.size(), 40001u);
    // Each session buffer is delivered as one, wherever the file put it.
    EXPECT_EQ(compact.Read.Buffers, plain.Read.Buffers);
    EXPECT_LT(compact.FileBytes * 2, plain.FileBytes);
}

TEST_F(EtwCompactFile, CircularFileKeepsTheNewestEvents)
{
    SessionSettings settings;
    settings.MaximumBuffers = 32;
    settings.MaximumFileSizeMB = 1;
    settings.LogFileMode = EVENT_TRACE_FILE_MODE_CIRCULAR;
    const Capture plain = Record(false, 11, 150000, settings, "plain.etl");
    if (!Skip.empty()) {
        GTEST_SKIP() << "another process took the kernel logger: " << Skip;
    }
    const Capture compact = Record(true, 11, 150000, settings, "compact.etl");
    ASSERT_EQ(compact.Read.Logfiles.at(0).LogfileHeader.EventsLost, 0u);
    EXPECT_LE(compact.FileBytes, 1024u * 1024u);
    // The plain file wrapped long before the end; the compact one too, later.
    const std::vector<ReadEvent>& kept = compact.Read.Events;
    ASSERT_GT(kept.size(), plain.Read.Events.size() * 2);
    ASSERT_LT(kept.size(), 150001u);
    // What it kept is the end of what the plain file would have held
    // unwrapped: the plain one's events are all among the compact one's last.
    const std::vector<ReadEvent>& plainKept = plain.Read.Events;
    std::vector<ReadEvent> tail(kept.end() - static_cast<std::ptrdiff_t>(plainKept.size() - 1), kept.end());
    tail.insert(tail.begin(), plainKept[0]);
    ExpectSameEvents(plainKept, tail);
}

}  // namespace
