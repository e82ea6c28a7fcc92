// OpenTraceW, ProcessTrace and CloseTrace as a consumer uses them: what
// they refuse, independent handles, and stopping early.
#include <sys/stat.h>

#include <list>

#include "etw_test_support.h"

namespace {

using namespace etw_test;

// Drives the consumer calls over two small trace files that the fixture records afresh for each
// test. SetUp emits numbered events into two sessions running side by side, and both end with its
// scope; the tests then open the files through Open or read them whole through ReadTraces.
// Refusals come first, then the life of several handles, then the two ways to stop early, from the
// buffer callback and by closing the handle from the event callback.
class EtwConsumer : public ::testing::Test {
protected:
    // Two files of 1 KB buffers: "a" with events 0..29, "b" with 100..104.
    void SetUp() override
    {
        SessionSettings settings;
        settings.BufferKB = 1;
        TraceSession a(u"Kestov Etw Consumer A", Dir / "a.etl", settings);
        TraceSession b(u"Kestov Etw Consumer B", Dir / "b.etl", settings);
        ASSERT_EQ(a.Status, static_cast<ULONG>(ERROR_SUCCESS));
        ASSERT_EQ(b.Status, static_cast<ULONG>(ERROR_SUCCESS));
        for (uint64_t i = 0; i < 30; ++i) {
            ASSERT_EQ(EmitNumber(a.Handle, i), static_cast<ULONG>(ERROR_SUCCESS));
            // Flushes after events 9, 19 and 29, so the file holds three buffers of ten events
            // each. The test that stops at a buffer counts on this split.
            if (i % 10 == 9) {
                a.Flush();
            }
        }
        for (uint64_t i = 100; i < 105; ++i) {
            ASSERT_EQ(EmitNumber(b.Handle, i), static_cast<ULONG>(ERROR_SUCCESS));
        }
    }

    TRACEHANDLE Open(const std::string& file, PEVENT_CALLBACK onEvent = nullptr)
    {
        // The structure takes a bare pointer to the name. A list never moves its elements, so
        // pointers handed out by earlier calls stay valid as names are added; a vector could move
        // them.
        Names.push_back(WindowsPath(file));
        EVENT_TRACE_LOGFILEW logfile{};
        logfile.LogFileName = &Names.back()[0];
        logfile.LogfileHeader.ReservedFlags = 2;
        logfile.EventCallback = onEvent;
        return OpenTraceW(&logfile);
    }

    TempDir Dir;
    std::list<std::u16string> Names;
};

TEST_F(EtwConsumer, OpenRefusesWhatItCannotRead)
{
    EXPECT_EQ(OpenTraceW(nullptr), INVALID_PROCESSTRACE_HANDLE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    std::u16string name = u"Kestov Etw Consumer A";
    EVENT_TRACE_LOGFILEW realTime{};
    // Names a logger and no file, which asks for a live session.
    realTime.LoggerName = &name[0];
    EXPECT_EQ(OpenTraceW(&realTime), INVALID_PROCESSTRACE_HANDLE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    std::u16string file = WindowsPath(Dir / "a.etl");
    EVENT_TRACE_LOGFILEW recordMode{};
    recordMode.LogFileName = &file[0];
    // The file itself is readable, so the refusal is due to the mode alone.
    recordMode.ProcessTraceMode = PROCESS_TRACE_MODE_EVENT_RECORD;
    EXPECT_EQ(OpenTraceW(&recordMode), INVALID_PROCESSTRACE_HANDLE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    ASSERT_EQ(mkdir((Dir / "folder").c_str(), 0700), 0);
    // Three failures told apart: the last part of the path is missing, a folder on the way is
    // missing, or the name exists but is a folder.
    const struct {
        std::string File;
        DWORD Expected;
    } cases[] = {
        {Dir / "none.etl", ERROR_FILE_NOT_FOUND},
        {Dir / "no/such/folder.etl", ERROR_PATH_NOT_FOUND},
        {Dir / "folder", ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Open(c.File), INVALID_PROCESSTRACE_HANDLE) << c.File;
        EXPECT_EQ(GetLastError(), c.Expected) << c.File;
    }
}

TEST_F(EtwConsumer, HandlesAreIndependentAndClosedInAnyOrder)
{
    TRACEHANDLE a = Open(Dir / "a.etl");
    const TRACEHANDLE b = Open(Dir / "b.etl");
    const TRACEHANDLE again = Open(Dir / "a.etl");
    ASSERT_NE(a, INVALID_PROCESSTRACE_HANDLE);
    ASSERT_NE(b, INVALID_PROCESSTRACE_HANDLE);
    ASSERT_NE(again, INVALID_PROCESSTRACE_HANDLE);
    EXPECT_NE(a, b);
    EXPECT_NE(a, again);
    // One handle listed twice refuses the whole call. The handle survives that, as closing it
    // below still succeeds.
    TRACEHANDLE twice[] = {a, a};
    EXPECT_EQ(ProcessTrace(twice, 2, nullptr, nullptr), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(ProcessTrace(nullptr, 1, nullptr, nullptr), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(ProcessTrace(&a, 0, nullptr, nullptr), static_cast<ULONG>(ERROR_INVALID_PARAMETER));

    EXPECT_EQ(CloseTrace(a), static_cast<ULONG>(ERROR_SUCCESS));
    EXPECT_EQ(CloseTrace(a), static_cast<ULONG>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(ProcessTrace(&a, 1, nullptr, nullptr), static_cast<ULONG>(ERROR_INVALID_HANDLE));
    // The others still read, and a handle reads again from the start.
    TRACEHANDLE both[] = {again, b};
    // "again" reads the same file as the closed "a", so closing one handle must leave the other's
    // state alone.
    EXPECT_EQ(ProcessTrace(both, 2, nullptr, nullptr), static_cast<ULONG>(ERROR_SUCCESS));
    EXPECT_EQ(ProcessTrace(both, 2, nullptr, nullptr), static_cast<ULONG>(ERROR_SUCCESS));
    EXPECT_EQ(CloseTrace(b), static_cast<ULONG>(ERROR_SUCCESS));
    EXPECT_EQ(CloseTrace(again), static_cast<ULONG>(ERROR_SUCCESS));
    EXPECT_EQ(CloseTrace(0), static_cast<ULONG>(ERROR_INVALID_HANDLE));

    // Each reading delivers every event once.
    const ReadResult read = ReadTraces({Dir / "a.etl", Dir / "b.etl"});
    // 30 events from "a" and 5 from "b".
    EXPECT_EQ(read.Numbers().size(), 35u);
    ASSERT_EQ(read.Logfiles.size(), 2u);
    EXPECT_EQ(read.Logfiles[0].LogfileHeader.BufferSize, 1024u);
}

TEST_F(EtwConsumer, BufferCallbackReturningZeroStopsProcessing)
{
    // Buffers of "a": the header buffer, then three of ten events each.
    const ReadResult read = ReadTraces({Dir / "a.etl"}, 2);
    EXPECT_EQ(read.ProcessStatus, static_cast<ULONG>(ERROR_CANCELLED));
    // The header buffer and the first buffer of ten, hence ten numbers out of thirty.
    EXPECT_EQ(read.Buffers, 2u);
    EXPECT_EQ(read.Numbers().size(), 10u);
}

TRACEHANDLE ClosedFromCallback = 0;
ULONG CloseResult = 0;
int EventsSeen = 0;

// Closes the handle while ProcessTrace is still running on it. The result is kept in a global and
// checked by the test once ProcessTrace has returned.
VOID WINAPI CloseOnSecondEvent(PEVENT_TRACE)
{
    if (++EventsSeen == 2) {
        CloseResult = CloseTrace(ClosedFromCallback);
    }
}

TEST_F(EtwConsumer, CloseDuringProcessingEndsIt)
{
    ClosedFromCallback = Open(Dir / "a.etl", CloseOnSecondEvent);
    ASSERT_NE(ClosedFromCallback, INVALID_PROCESSTRACE_HANDLE);
    // Reset because the counter is a global and would carry over when the test is repeated in one
    // process.
    EventsSeen = 0;
    EXPECT_EQ(ProcessTrace(&ClosedFromCallback, 1, nullptr, nullptr), static_cast<ULONG>(ERROR_CANCELLED));
    EXPECT_EQ(CloseResult, static_cast<ULONG>(ERROR_CTX_CLOSE_PENDING));
    // No further event is delivered after the close, though most of the thirty are still unread.
    EXPECT_EQ(EventsSeen, 2);
    // The pending close took effect when processing ended, so the handle is already gone.
    EXPECT_EQ(CloseTrace(ClosedFromCallback), static_cast<ULONG>(ERROR_INVALID_HANDLE));
}

}  // namespace
