// Log files: circular wrap, the sequential size limit, lost events when the
// buffers run out, and how the file is created.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "etw_test_support.h"

namespace {

using namespace etw_test;

const std::u16string SessionName = u"Kestov Etw Log File";

class EtwLogFile : public ::testing::Test {
protected:
    // Emits `count` numbered events, flushing after every `chunk` so that
    // the writer thread keeps up with 1 KB buffers.
    static ULONG EmitChunks(TraceSession& session, uint64_t count, uint64_t chunk)
    {
        ULONG failures = 0;
        for (uint64_t i = 0; i < count; ++i) {
            if (EmitNumber(session.Handle, i) != ERROR_SUCCESS) {
                ++failures;
            }
            if (i % chunk == chunk - 1) {
                session.Flush();
            }
        }
        return failures;
    }

    static SessionSettings OneMegabyte(ULONG mode)
    {
        SessionSettings settings;
        settings.BufferKB = 1;  // 17 events of 56 bytes to a buffer
        settings.MinimumBuffers = 64;
        settings.MaximumBuffers = 64;
        settings.MaximumFileSizeMB = 1;
        settings.LogFileMode = mode;
        return settings;
    }

    TempDir Dir;
};

TEST_F(EtwLogFile, CircularFileKeepsTheNewestEventsAndItsHeader)
{
    const std::string file = Dir / "ring.etl";
    constexpr uint64_t Count = 60000;  // about three times what 1 MB holds
    ULONG buffersWritten = 0;
    {
        TraceSession session(SessionName, file, OneMegabyte(EVENT_TRACE_FILE_MODE_CIRCULAR));
        ASSERT_EQ(session.Status, static_cast<ULONG>(ERROR_SUCCESS));
        ASSERT_EQ(EmitChunks(session, Count, 500), 0u);
        ASSERT_EQ(session.Stop(), static_cast<ULONG>(ERROR_SUCCESS));
        buffersWritten = session.Block.Properties()->BuffersWritten;
        EXPECT_EQ(session.Block.Properties()->EventsLost, 0u);
    }
    EXPECT_EQ(std::filesystem::file_size(file), 1024u * 1024);
    EXPECT_GT(buffersWritten, 2u * 1024);  // wrapped at least twice

    const ReadResult read = ReadTraces({file});
    ASSERT_EQ(read.ProcessStatus, static_cast<ULONG>(ERROR_SUCCESS));
    ASSERT_FALSE(read.Events.empty());
    ASSERT_TRUE(read.Events[0].IsLogfileHeader());
    const TRACE_LOGFILE_HEADER header = read.Events[0].LogfileHeader();
    EXPECT_EQ(header.EventsLost, 0u);
    EXPECT_EQ(header.BuffersWritten, buffersWritten);
    EXPECT_EQ(header.PerfFreq.QuadPart, 1000000000);
    EXPECT_EQ(header.PointerSize, 8u);
    EXPECT_EQ(read.Buffers, 1024u);  // every buffer of the file holds events

    // The survivors are one unbroken run that ends with the last event:
    // 1023 data buffers, 30 buffers (29 full and one flushed) per 500.
    const std::vector<ReadEvent> events = read.Numbers();
    ASSERT_GT(events.size(), 1023u / 30 * 500);
    EXPECT_EQ(events.back().Number(), Count - 1);
    for (size_t i = 1; i < events.size(); ++i) {
        ASSERT_EQ(events[i].Number(), events[i - 1].Number() + 1) << i;
    }
}

TEST_F(EtwLogFile, FullSequentialFileCountsWhatItCannotTake)
{
    const std::string file = Dir / "limit.etl";
    constexpr uint64_t Count = 30000;
    ULONG logBuffersLost = 0;
    {
        TraceSession session(SessionName, file, OneMegabyte(EVENT_TRACE_FILE_MODE_SEQUENTIAL));
        ASSERT_EQ(session.Status, static_cast<ULONG>(ERROR_SUCCESS));
        ASSERT_EQ(EmitChunks(session, Count, 500), 0u);
        ASSERT_EQ(session.Stop(), static_cast<ULONG>(ERROR_SUCCESS));
        logBuffersLost = session.Block.Properties()->LogBuffersLost;
    }
    EXPECT_LE(std::filesystem::file_size(file), 1024u * 1024);
    EXPECT_GT(logBuffersLost, 0u);
    const ReadResult read = ReadTraces({file});
    const std::vector<ReadEvent> events = read.Numbers();
    ASSERT_FALSE(events.empty());
    // The oldest events stay; every one after the file filled is counted lost.
    for (size_t i = 0; i < events.size(); ++i) {
        ASSERT_EQ(events[i].Number(), i);
    }
    const TRACE_LOGFILE_HEADER header = read.Events[0].LogfileHeader();
    EXPECT_EQ(header.EventsLost, Count - events.size());
    EXPECT_EQ(header.BuffersLost, logBuffersLost);
}

TEST_F(EtwLogFile, EventsFindingNoFreeBufferAreLostAtOnce)
{
    const std::string file = Dir / "flood.etl";
    SessionSettings settings;
    settings.BufferKB = 1;
    settings.MinimumBuffers = 2;
    settings.MaximumBuffers = 2;
    constexpr uint64_t Count = 20000;  // far faster than a writer polling every few ms
    ULONG written = 0;
    ULONG refused = 0;
    ULONG other = 0;
    ULONG reportedLost = 0;
    {
        TraceSession session(SessionName, file, settings);
        ASSERT_EQ(session.Status, static_cast<ULONG>(ERROR_SUCCESS));
        for (uint64_t i = 0; i < Count; ++i) {
            const ULONG result = EmitNumber(session.Handle, i);
            if (result == ERROR_SUCCESS) {
                ++written;
            } else if (result == ERROR_NOT_ENOUGH_MEMORY) {
                ++refused;
            } else {
                ++other;
            }
        }
        EXPECT_EQ(ControlTraceW(session.Handle, nullptr, session.Block.Properties(), EVENT_TRACE_CONTROL_QUERY),
                  static_cast<ULONG>(ERROR_SUCCESS));
        EXPECT_EQ(session.Block.Properties()->EventsLost, refused);
        EXPECT_EQ(session.Block.Properties()->NumberOfBuffers, 2u);
        ASSERT_EQ(session.Stop(), static_cast<ULONG>(ERROR_SUCCESS));
        reportedLost = session.Block.Properties()->EventsLost;
    }
    EXPECT_GT(refused, 0u);
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(reportedLost, refused);
    // What was accepted is in the file, in order; the header counts the rest.
    const ReadResult read = ReadTraces({file});
    const std::vector<ReadEvent> events = read.Numbers();
    EXPECT_EQ(events.size(), written);
    for (size_t i = 1; i < events.size(); ++i) {
        ASSERT_LT(events[i - 1].Number(), events[i].Number());
    }
    EXPECT_EQ(read.Events[0].LogfileHeader().EventsLost, refused);
}

TEST_F(EtwLogFile, ManyThreadsExhaustingTheBuffersLeaveACorrectCountAndRecover)
{
    const std::string file = Dir / "threads.etl";
    SessionSettings settings;
    settings.BufferKB = 1;
    settings.MinimumBuffers = 2;
    settings.MaximumBuffers = 2;
    TraceSession session(SessionName, file, settings);
    ASSERT_EQ(session.Status, static_cast<ULONG>(ERROR_SUCCESS));
    constexpr int Writers = 8;
    std::atomic<uint64_t> written{0};
    std::atomic<uint64_t> refused{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < Writers; ++w) {
        threads.emplace_back([&, w] {
            for (uint64_t i = 0; i < 20000; ++i) {
                const ULONG result = EmitNumber(session.Handle, (static_cast<uint64_t>(w) << 32) | i);
                (result == ERROR_SUCCESS ? written : refused).fetch_add(1);
                ASSERT_TRUE(result == ERROR_SUCCESS || result == ERROR_NOT_ENOUGH_MEMORY) << result;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_GT(refused.load(), 0u);
    // Once the writer thread has caught up, events find room again.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(EmitNumber(session.Handle, ~0ull), static_cast<ULONG>(ERROR_SUCCESS));
    ASSERT_EQ(session.Stop(), static_cast<ULONG>(ERROR_SUCCESS));
    EXPECT_EQ(session.Block.Properties()->EventsLost, refused.load());
    const ReadResult read = ReadTraces({file});
    EXPECT_EQ(read.Numbers().size(), written.load() + 1);
    EXPECT_EQ(read.Events[0].LogfileHeader().EventsLost, refused.load());
}

// The writer thread looks less often while it finds nothing to do, and
// skips the buffers when nothing was installed since its last look. Each
// buffer here is filled after a pause longer than its longest poll; with
// two buffers only, none is free for the next round unless the writer wrote
// it out meanwhile, without a flush.
TEST_F(EtwLogFile, BuffersSealedAfterTheWriterWentIdleAreWrittenOut)
{
    const std::string file = Dir / "idle.etl";
    SessionSettings settings;
    settings.BufferKB = 1;
    settings.MinimumBuffers = 2;
    settings.MaximumBuffers = 2;
    constexpr int Rounds = 5;
    constexpr uint64_t PerRound = 20;  // 56-byte records: a 1 KB buffer and the start of the next
    uint64_t next = 0;
    {
        TraceSession session(SessionName, file, settings);
        ASSERT_EQ(session.Status, static_cast<ULONG>(ERROR_SUCCESS));
        for (int round = 1; round <= Rounds; ++round) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            for (uint64_t i = 0; i < PerRound; ++i) {
                ASSERT_EQ(EmitNumber(session.Handle, next++), static_cast<ULONG>(ERROR_SUCCESS)) << round;
            }
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            ULONG buffersWritten = 0;
            while (std::chrono::steady_clock::now() < deadline) {
                ASSERT_EQ(ControlTraceW(session.Handle, nullptr, session.Block.Properties(),
                                        EVENT_TRACE_CONTROL_QUERY),
                          static_cast<ULONG>(ERROR_SUCCESS));
                buffersWritten = session.Block.Properties()->BuffersWritten;
                if (buffersWritten >= static_cast<ULONG>(round)) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_GE(buffersWritten, static_cast<ULONG>(round)) << "a sealed buffer stays unwritten";
        }
        ASSERT_EQ(session.Stop(), static_cast<ULONG>(ERROR_SUCCESS));
        EXPECT_EQ(session.Block.Properties()->EventsLost, 0u);
    }
    const std::vector<ReadEvent> events = ReadTraces({file}).Numbers();
    ASSERT_EQ(events.size(), next);
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].Number(), i);
    }
}

TEST_F(EtwLogFile, FileIsReadableByItsOwnerOnly)
{
    const std::string file = Dir / "mode.etl";
    // A file already there with wider rights is narrowed as it is reused.
    std::ofstream(file) << "old content";
    chmod(file.c_str(), 0644);
    {
        TraceSession session(SessionName, file);
        ASSERT_EQ(session.Status, static_cast<ULONG>(ERROR_SUCCESS));
    }
    struct stat status {};
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const ReadResult read = ReadTraces({file});
    EXPECT_EQ(read.OpenStatus, static_cast<ULONG>(ERROR_SUCCESS));
    EXPECT_EQ(read.Events.size(), 1u);
}

TEST_F(EtwLogFile, UnsafeOrMissingPlacesAreRefusedAndLeaveNothing)
{
    const std::string target = Dir / "target.txt";
    std::ofstream(target) << "keep me";
    const std::string symlinkPath = Dir / "link.etl";
    ASSERT_EQ(symlink(target.c_str(), symlinkPath.c_str()), 0);
    const std::string hardLink = Dir / "hard.etl";
    ASSERT_EQ(link(target.c_str(), hardLink.c_str()), 0);
    const std::string fifo = Dir / "fifo.etl";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = Dir / "folder.etl";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);

    const struct {
        std::string Path;
        ULONG Expected;
    } cases[] = {
        {symlinkPath, ERROR_ACCESS_DENIED},
        {hardLink, ERROR_ACCESS_DENIED},
        {fifo, ERROR_ACCESS_DENIED},
        {folder, ERROR_ACCESS_DENIED},
        {Dir / "missing/file.etl", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        TraceSession session(SessionName, c.Path);
        EXPECT_EQ(session.Status, c.Expected) << c.Path;
        EXPECT_EQ(session.Handle, 0u) << c.Path;
    }
    std::ifstream kept(target);
    std::string content;
    std::getline(kept, content);
    EXPECT_EQ(content, "keep me");
    EXPECT_FALSE(std::filesystem::exists(Dir / "missing"));
    // No name stays taken by a failed start.
    TraceSession good(SessionName, Dir / "good.etl");
    EXPECT_EQ(good.Status, static_cast<ULONG>(ERROR_SUCCESS));
}

}  // namespace
