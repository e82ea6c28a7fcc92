// The marker call on the engine's thread: no allocation, no lock, and no
// system call. The thread that marks runs under a seccomp filter that kills
// the process at any system call but write and exit, while this program
// counts the allocations and mutex locks made on that thread.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "include/kestov.h"
#include "support/logger_held_elsewhere.h"
#include "support/thread_watch.h"

namespace fs = std::filesystem;

namespace {

constexpr int MarkerCount = 50000;

struct Counts {
    long allocations;
    long locks;
};

std::string ReadReport(const fs::path& folder)
{
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".txt") {
            continue;  // the schedule beside the report
        }
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    return std::string();
}

long Tally(const std::string& report, const std::string& before, const std::string& after)
{
    const size_t end = report.find(after);
    if (end == std::string::npos) {
        return -1;
    }
    const size_t start = report.rfind(before, end);
    return start == std::string::npos ? -1 : std::atol(report.c_str() + start + before.size());
}

// Captures while one thread marks with system calls forbidden; 0 when every marker
// is accounted for and the thread neither allocated nor locked.
int MarkUnderSeccomp(const fs::path& folder)
{
    StartEngineDiagnostics();
    int channel[2];
    if (pipe(channel) != 0) {
        return 3;
    }
    std::thread engine([&] {
        LogDiagnosticEvent(1);  // the first call on a thread learns its id
        if (!ksv_watch::ForbidSystemCalls()) {
            syscall(SYS_exit, 4);
        }
        ksv_watch::StartCounting();
        for (int i = 0; i < MarkerCount; ++i) {
            LogDiagnosticEvent(i % 5 + 1);
        }
        const ksv_watch::Counts watched = ksv_watch::StopCounting();
        const Counts counts{watched.Allocations, watched.Locks};
        if (write(channel[1], &counts, sizeof(counts)) != sizeof(counts)) {
            syscall(SYS_exit, 5);
        }
        // The filter allows no thread teardown: leave the thread as the
        // kernel sees it end.
        syscall(SYS_exit, 0);
    });
    Counts counts{-1, -1};
    const bool got = read(channel[0], &counts, sizeof(counts)) == sizeof(counts);
    engine.join();
    DiagnoseEngineAndReport();
    const std::string report = ReadReport(folder);
    const long recorded = Tally(report, "ISR/DPC events, ", " Zent events.");
    const long lost = Tally(report, "A total of ", " events were lost.");
    const bool accounted = recorded >= 0 && lost >= 0 && recorded + lost == MarkerCount + 1;
    return got && counts.allocations == 0 && counts.locks == 0 && accounted ? 0 : 1;
}

TEST(EngineThread, MarkingMakesNoSystemCallNoAllocationAndTakesNoLock)
{
    KSV_SKIP_WHILE_HELD_ELSEWHERE(ksv_support::KernelLoggerAndPrivateSession);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path() / "MarlowenKestov";
    fs::remove_all(folder);
    fs::create_directory(folder);
    EXPECT_EXIT(std::exit(MarkUnderSeccomp(folder)), ::testing::ExitedWithCode(0), "");
    fs::remove_all(folder);
}

}  // namespace
