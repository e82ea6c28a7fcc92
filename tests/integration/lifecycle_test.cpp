// The lifecycle's own state, seen from inside the process. Each check runs in
// a fresh process (a re-executed death-test child), because the lock and the
// first Start belong to the process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "control/diagnostics.h"
#include "include/kestov.h"
#include "path_forms.h"

namespace fs = std::filesystem;

namespace {

// The folder beside the running executable. Its presence decides whether a start begins capturing.
fs::path ReportFolder()
{
    return fs::read_symlink("/proc/self/exe").parent_path() / "MarlowenKestov";
}

class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override
    {
        // In this style the child re-executes the binary and runs the test from its beginning,
        // SetUp included, up to the EXPECT_EXIT.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        setenv("TMP", Tmp.Path().c_str(), 1);
        fs::remove_all(ReportFolder());
    }
    void TearDown() override
    {
        fs::remove_all(ReportFolder());
        unsetenv("TMP");
    }
    TempFolder Tmp;
};

TEST_F(Lifecycle, CallsBeforeAnyStartTouchNothing)
{
    // Expectations inside the child would not reach the parent, so the child folds its checks into
    // the exit code: 0 when all hold, otherwise 1.
    EXPECT_EXIT(
        {
            StopEngineDiagnostics();
            DiagnoseEngineAndReport();
            LogDiagnosticEvent(1);
            std::exit(DiagnosticsLockReady.load() == 0 && DiagnosticsState.load() == Idle ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Lifecycle, StartWithoutReportFolderStaysIdle)
{
    // The start prepares the lock but stays idle without the folder. An empty TMP afterwards shows
    // that none of the calls left a trace file.
    EXPECT_EXIT(
        {
            StartEngineDiagnostics();
            const bool idle = DiagnosticsState.load() == Idle && DiagnosticsLockReady.load() == 1;
            LogDiagnosticEvent(1);
            StopEngineDiagnostics();
            DiagnoseEngineAndReport();
            std::exit(idle && DiagnosticsState.load() == Idle && fs::is_empty(fs::path(std::getenv("TMP"))) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Lifecycle, TwoFirstStartsAtOnceShareOneLock)
{
    // Stands before EXPECT_EXIT so that the re-executed child, whose SetUp removes the folder,
    // creates it again.
    fs::create_directory(ReportFolder());
    EXPECT_EXIT(
        {
            std::atomic<int> ready{0};
            auto start = [&] {
                ++ready;
                // Holds each thread until both have arrived, so the two first starts overlap as
                // closely as possible.
                while (ready.load() < 2) {
                }
                StartEngineDiagnostics();
            };
            std::thread first(start);
            std::thread second(start);
            first.join();
            second.join();
            const bool capturing = DiagnosticsState.load() == Capturing && DiagnosticsLockReady.load() == 1;
            DiagnoseEngineAndReport();
            std::exit(capturing && DiagnosticsState.load() == Idle ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Lifecycle, ProcessorClockComesFromTheRegistryAtLoad)
{
    // KESTOV_REGISTRY_MHZ is read when the library loads, so it is set for
    // the child process before it starts.
    struct Case {
        const char* value;
        ULONG expected;
    };
    // A zero or a text that is not a number gives 1, so the clock value is never zero in these
    // cases.
    const Case cases[] = {{"2600", 2600}, {"0", 1}, {"none", 1}};
    for (const Case& c : cases) {
        // The child inherits this value before its library loads. The parent's own
        // ProcessorMHzAtLoad is already fixed, which is why the comparison runs in the child.
        setenv("KESTOV_REGISTRY_MHZ", c.value, 1);
        EXPECT_EXIT(std::exit(ProcessorMHzAtLoad == c.expected ? 0 : 1), ::testing::ExitedWithCode(0), "") << c.value;
    }
    unsetenv("KESTOV_REGISTRY_MHZ");
}

}  // namespace
