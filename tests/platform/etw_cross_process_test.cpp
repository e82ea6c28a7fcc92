// The facility across processes: the one kernel logger of the machine,
// sessions of a process that exits or forks, and a disk that refuses writes.
// Helper modes of this test program run in a child process.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>

#include "etw_test_support.h"
#include "support/child_process.h"
#include "support/logger_held_elsewhere.h"
#include "thread_sanitizer.h"

namespace {

using namespace etw_test;

const char HelperVariable[] = "KESTOV_ETW_HELPER";
const char FileVariable[] = "KESTOV_ETW_HELPER_FILE";

// Takes the kernel logger on the file, says "ready", waits to be killed.
[[noreturn]] void HoldKernelLogger(const char* file)
{
    SessionProperties block = MakeBlock(file);
    TRACEHANDLE handle = 0;
    const ULONG status = StartTraceW(&handle, KERNEL_LOGGER_NAMEW, block.Properties());
    std::printf(status == ERROR_SUCCESS ? "ready\n" : "failed %lu\n", static_cast<unsigned long>(status));
    std::fflush(stdout);
    for (;;) {
        pause();
    }
}

ULONG WINAPI IgnoreRequests(WMIDPREQUESTCODE, PVOID, ULONG* size, PVOID)
{
    *size = 0;
    return ERROR_SUCCESS;
}

// Leaves a session running, with an enabled provider, and exits.
[[noreturn]] void ExitWhileRunning(const char* file)
{
    static SessionProperties block = MakeBlock(file);
    TRACEHANDLE handle = 0;
    if (StartTraceW(&handle, u"Kestov Etw Exit", block.Properties()) != ERROR_SUCCESS) {
        std::exit(3);
    }
    TRACE_GUID_REGISTRATION registration{&TestEventGuid, nullptr};
    TRACEHANDLE provider = 0;
    RegisterTraceGuidsW(IgnoreRequests, nullptr, &TestEventGuid, 1, &registration, nullptr, nullptr, &provider);
    EnableTrace(1, 0, 0, &TestEventGuid, handle);
    for (uint64_t i = 0; i < 100; ++i) {
        EmitNumber(handle, i);
    }
    std::exit(0);
}

// Writes 100 events in 1 KB buffers to a file that may not grow past 8 KB;
// prints what the stop reported.
[[noreturn]] void WriteToALimitedDisk(const char* file)
{
    signal(SIGXFSZ, SIG_IGN);  // a refused write fails with EFBIG instead
    const rlimit limit{8 * 1024, 8 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    SessionSettings settings;
    settings.BufferKB = 1;
    TraceSession session(u"Kestov Etw Full Disk", file, settings);
    if (session.Status != ERROR_SUCCESS) {
        std::exit(3);
    }
    ULONG refused = 0;
    for (uint64_t i = 0; i < 100; ++i) {
        refused += EmitNumber(session.Handle, i) != ERROR_SUCCESS;
        if (i % 10 == 9) {
            session.Flush();
        }
    }
    const ULONG stopped = session.Stop();
    const EVENT_TRACE_PROPERTIES* p = session.Block.Properties();
    std::printf("%lu %lu %lu %lu\n", static_cast<unsigned long>(stopped), static_cast<unsigned long>(refused),
                static_cast<unsigned long>(p->EventsLost), static_cast<unsigned long>(p->LogBuffersLost));
    std::fflush(stdout);
    std::exit(0);
}

// Started as a helper, this program does its part and never reaches the tests.
const bool HelperRan = [] {
    const char* mode = std::getenv(HelperVariable);
    const char* file = std::getenv(FileVariable);
    if (mode == nullptr || file == nullptr) {
        return false;
    }
    const std::string which = mode;
    if (which == "hold") {
        HoldKernelLogger(file);
    } else if (which == "exit") {
        ExitWhileRunning(file);
    } else if (which == "full-disk") {
        WriteToALimitedDisk(file);
    }
    std::exit(2);
}();

// This program again, as the helper of `mode` on `file`.
class HelperProcess : public ksv_support::PipedChild {
public:
    HelperProcess(const std::string& mode, const std::string& file)
        : PipedChild({"/proc/self/exe"}, {std::string(HelperVariable) + "=" + mode, std::string(FileVariable) + "=" + file})
    {
    }
};

TEST(EtwCrossProcess, KernelLoggerOfAnotherProcessBlocksUntilItIsKilled)
{
    ASSERT_FALSE(HelperRan);
    KSV_SKIP_WHILE_HELD_ELSEWHERE();
    TempDir dir;
    HelperProcess holder("hold", dir / "held.etl");
    ASSERT_EQ(holder.ReadLine(), "ready");

    {
        TraceSession refused(KERNEL_LOGGER_NAMEW, dir / "mine.etl");
        EXPECT_EQ(refused.Status, static_cast<ULONG>(ERROR_ALREADY_EXISTS));
        EXPECT_FALSE(std::filesystem::exists(dir / "mine.etl"));
    }
    // The other process's session can be neither stopped nor fed from here.
    SessionProperties block = MakeBlock(dir / "x.etl");
    EXPECT_EQ(ControlTraceW(0, KERNEL_LOGGER_NAMEW, block.Properties(), EVENT_TRACE_CONTROL_STOP),
              static_cast<ULONG>(ERROR_ACCESS_DENIED));
    ksv_test::KernelEvent event{};
    EXPECT_EQ(ksv_test::InjectKernelEvent(event), static_cast<ULONG>(ERROR_WMI_INSTANCE_NOT_FOUND));

    holder.Kill();
    TraceSession mine(KERNEL_LOGGER_NAMEW, dir / "mine.etl");
    EXPECT_EQ(mine.Status, static_cast<ULONG>(ERROR_SUCCESS));

    // The killed holder's file was never closed; its header still reads.
    const ReadResult held = ReadTraces({dir / "held.etl"});
    EXPECT_EQ(held.OpenStatus, static_cast<ULONG>(ERROR_SUCCESS));
    ASSERT_EQ(held.Events.size(), 1u);
    EXPECT_TRUE(held.Events[0].IsLogfileHeader());
    EXPECT_EQ(held.Events[0].LogfileHeader().EndTime.QuadPart, 0);
}

// What the tests' skip rests on: another process's hold on the kernel
// logger is told from this process's own, and named; the own never is, so
// that a session of ours left running still fails a test.
TEST(EtwCrossProcess, AHoldOfAnotherProcessIsToldFromThisOnesAndNamed)
{
    ASSERT_FALSE(HelperRan);
    KSV_SKIP_WHILE_HELD_ELSEWHERE();
    TempDir dir;
    {
        TraceSession mine(KERNEL_LOGGER_NAMEW, dir / "mine.etl");
        ASSERT_EQ(mine.Status, static_cast<ULONG>(ERROR_SUCCESS));
        EXPECT_EQ(ksv_support::WaitUntilFreeElsewhere(ksv_support::KernelLoggerOnly, 0.2), "");
    }
    HelperProcess holder("hold", dir / "held.etl");
    ASSERT_EQ(holder.ReadLine(), "ready");
    // Named in either list (the helper runs as /proc/self/exe); the wait
    // gives up at its deadline.
    const std::regex named(R"(process [0-9]+ \(exe\) holds "NT Kernel Logger")");
    EXPECT_TRUE(std::regex_match(ksv_support::HeldElsewhere(), named)) << ksv_support::HeldElsewhere();
    const std::string waited = ksv_support::WaitUntilFreeElsewhere(ksv_support::KernelLoggerAndPrivateSession, 0.3);
    EXPECT_TRUE(std::regex_match(waited, named)) << waited;
    {
        TraceSession refused(u"nt KERNEL logger", dir / "refused.etl");
        EXPECT_EQ(refused.Status, static_cast<ULONG>(ERROR_ALREADY_EXISTS));
    }
    holder.Kill();
    EXPECT_EQ(ksv_support::HeldElsewhere(), "");
}

TEST(EtwProcessExit, SessionsStillRunningAtExitLeaveCompleteFiles)
{
    TempDir dir;
    HelperProcess helper("exit", dir / "exit.etl");
    EXPECT_EQ(helper.Wait(), 0);
    const ReadResult read = ReadTraces({dir / "exit.etl"});
    ASSERT_EQ(read.OpenStatus, static_cast<ULONG>(ERROR_SUCCESS));
    EXPECT_EQ(read.Numbers().size(), 100u);
    ASSERT_FALSE(read.Events.empty());
    EXPECT_NE(read.Events[0].LogfileHeader().EndTime.QuadPart, 0);  // closed, not cut off
}

TEST(EtwProcessExit, RefusedWritesAreCountedAndTheSessionGoesOn)
{
    TempDir dir;
    HelperProcess helper("full-disk", dir / "full.etl");
    unsigned long stopped = 99, refused = 99, lost = 0, buffersLost = 0;
    ASSERT_EQ(std::sscanf(helper.ReadLine().c_str(), "%lu %lu %lu %lu", &stopped, &refused, &lost, &buffersLost), 4);
    EXPECT_EQ(helper.Wait(), 0);
    EXPECT_EQ(stopped, static_cast<unsigned long>(ERROR_SUCCESS));
    EXPECT_EQ(refused, 0u);  // TraceEvent never saw the disk
    // 8 KB hold the header buffer and 7 data buffers of 10 events.
    EXPECT_EQ(buffersLost, 3u);
    EXPECT_EQ(lost, 30u);
    const ReadResult read = ReadTraces({dir / "full.etl"});
    const std::vector<ReadEvent> events = read.Numbers();
    ASSERT_EQ(events.size(), 70u);
    EXPECT_EQ(events.back().Number(), 69u);
    EXPECT_EQ(read.Events[0].LogfileHeader().EventsLost, 30u);
    EXPECT_EQ(read.Events[0].LogfileHeader().BuffersLost, 3u);
}

TEST(EtwFork, ChildOfAForkDoesNotShareItsParentsSessions)
{
#ifdef KSV_THREAD_SANITIZER
    GTEST_SKIP() << "ThreadSanitizer cannot start threads in the child of a multi-threaded fork";
#endif
    TempDir dir;
    TraceSession session(u"Kestov Etw Fork", dir / "fork.etl");
    ASSERT_EQ(session.Status, static_cast<ULONG>(ERROR_SUCCESS));
    ASSERT_EQ(EmitNumber(session.Handle, 1), static_cast<ULONG>(ERROR_SUCCESS));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Bit 0: the inherited handle is refused; bit 1: the name stays the
        // parent's; bit 2: the child can run a session of its own.
        int result = 0;
        result |= EmitNumber(session.Handle, 2) == ERROR_INVALID_HANDLE ? 1 : 0;
        SessionProperties same = MakeBlock(dir / "child.etl");
        TRACEHANDLE handle = 0;
        result |= StartTraceW(&handle, u"Kestov Etw Fork", same.Properties()) == ERROR_ALREADY_EXISTS ? 2 : 0;
        SessionProperties own = MakeBlock(dir / "own.etl");
        if (StartTraceW(&handle, u"Kestov Etw Fork Child", own.Properties()) == ERROR_SUCCESS &&
            EmitNumber(handle, 3) == ERROR_SUCCESS &&
            ControlTraceW(handle, nullptr, own.Properties(), EVENT_TRACE_CONTROL_STOP) == ERROR_SUCCESS) {
            result |= 4;
        }
        std::exit(result);  // the exit path too must cope with a forked facility
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    ASSERT_EQ(EmitNumber(session.Handle, 4), static_cast<ULONG>(ERROR_SUCCESS));
    session.Stop();
    std::vector<uint64_t> parent;
    for (const ReadEvent& event : ReadTraces({dir / "fork.etl"}).Numbers()) {
        parent.push_back(event.Number());
    }
    EXPECT_EQ(parent, (std::vector<uint64_t>{1, 4}));
    const std::vector<ReadEvent> own = ReadTraces({dir / "own.etl"}).Numbers();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].Number(), 3u);
}

}  // namespace
