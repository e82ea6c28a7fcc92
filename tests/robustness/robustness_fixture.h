// A host inside the test process: the library's five calls, a report folder
// beside the executable, TMP in a fresh folder, and the checks that every
// fault must leave true: no session running, no trace file left, the lock
// free, a later capture whole.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "control/diagnostics.h"
#include "include/kestov.h"
#include "platform/platform.h"
#include "platform/posix/test_interface.h"
#include "support/logger_held_elsewhere.h"
#include "support/session_properties.h"
#include "support/temp_folder.h"

namespace robust {

namespace fs = std::filesystem;

inline fs::path ReportFolder()
{
    return fs::read_symlink("/proc/self/exe").parent_path() / "MarlowenKestov";
}

// A fresh folder, which the test removes itself.
using ksv_support::MakeTempFolder;

// What a report's footer says, and whether it has the frame of a report.
struct ReportSummary {
    bool WellFormed = false;
    long Markers = -1;
    long Lost = -1;
    std::string Text;
};

inline ReportSummary Summarise(const std::string& text)
{
    ReportSummary summary;
    summary.Text = text;
    const std::string head = "\r\n**** Kestov Log File ***\r\n";
    const bool framed = text.rfind(head, 0) == 0 && text.size() > 2 && text.compare(text.size() - 2, 2, "\r\n") == 0 &&
                        text.find(" unknown events.\r\n") != std::string::npos;
    const size_t lost = text.rfind("A total of ");
    const size_t markers = text.rfind(" ISR/DPC events, ");
    if (framed && lost != std::string::npos && markers != std::string::npos) {
        summary.Lost = std::strtol(text.c_str() + lost + std::strlen("A total of "), nullptr, 10);
        summary.Markers = std::strtol(text.c_str() + markers + std::strlen(" ISR/DPC events, "), nullptr, 10);
        summary.WellFormed = text.find(" Zent events.\r\n", markers) != std::string::npos;
    }
    return summary;
}

inline std::vector<fs::path> FilesIn(const fs::path& folder)
{
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        files.push_back(it->path());
    }
    return files;
}

// The reports written so far, read and removed; empty when there is none.
inline std::vector<ReportSummary> TakeReports()
{
    std::vector<ReportSummary> reports;
    for (const fs::path& file : FilesIn(ReportFolder())) {
        if (file.extension() == ".sched") {  // a report's schedule, beside it
            fs::remove(file);
            continue;
        }
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        reports.push_back(Summarise(text.str()));
        fs::remove(file);
    }
    return reports;
}

// The status of a query of the session of that name: ERROR_SUCCESS when it
// runs in this process.
inline ULONG QuerySession(const WCHAR* name)
{
    ksv_support::SessionProperties block = ksv_support::SessionProperties::ForControl();
    return ControlTraceW(0, name, block.Properties(), EVENT_TRACE_CONTROL_QUERY);
}

// True when a session of that name runs in this process.
inline bool SessionRuns(const WCHAR* name)
{
    return QuerySession(name) == ERROR_SUCCESS;
}

inline const WCHAR* PrivateLoggerName()
{
    return KSV_W("Marlowen Kestov Logger");
}

// The kernel logger is one per machine: while another process (another
// test program on a shared machine) holds it or the private logger's name,
// no capture of this one can record. Waits for both to be free of other
// processes (a name this process holds itself, a session it could not
// stop, is not waited for); who holds one, when it stays held.
inline std::string WaitForFreeLoggers()
{
    return ksv_support::WaitUntilFreeElsewhere(ksv_support::KernelLoggerAndPrivateSession);
}

// In a test, or a fixture's SetUp: skips when they stay held.
#define SKIP_WHILE_LOGGERS_HELD_ELSEWHERE() KSV_SKIP_WHILE_HELD_ELSEWHERE(ksv_support::KernelLoggerAndPrivateSession)

// Runs `work` on another thread; a call that does not come back in time
// means a lock was left held, and the process cannot go on.
inline void CompletesInTime(const char* what, const std::function<void()>& work, int seconds = 60)
{
    auto task = std::make_shared<std::packaged_task<void()>>(work);
    std::future<void> done = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not return within %d s: a lock is held or a loop does not end\n", what, seconds);
        std::_Exit(3);
    }
}

// One whole capture with `markers` buffer edges, on another thread.
inline void Cycle(int markers)
{
    CompletesInTime("a capture", [markers] {
        StartEngineDiagnostics();
        for (int i = 0; i < markers; ++i) {
            LogDiagnosticEvent(1);
        }
        StopEngineDiagnostics();
        DiagnoseEngineAndReport();
    });
}

class HostInProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        ksv_test::ClearFaults();
        Tmp = MakeTempFolder("kestov-robust");
        ASSERT_FALSE(Tmp.empty());
        setenv("TMP", Tmp.c_str(), 1);
        fs::remove_all(ReportFolder());
        fs::create_directory(ReportFolder());
        SKIP_WHILE_LOGGERS_HELD_ELSEWHERE();
    }
    void TearDown() override
    {
        ksv_test::ClearFaults();
        DiagnoseEngineAndReport();
        unsetenv("TMP");
        std::error_code ignored;
        fs::remove_all(Tmp, ignored);
        fs::remove_all(ReportFolder(), ignored);
    }

    // The state that any failure must leave: no capture, no session, no
    // trace file but those whose deletion was made to fail, and a later
    // capture that records its markers.
    void ExpectCleanAfterwards(const std::string& what, size_t filesAllowed = 0)
    {
        ksv_test::ClearFaults();  // the checks below call the platform too
        EXPECT_EQ(DiagnosticsState.load(), Idle) << what;
        EXPECT_FALSE(SessionRuns(KERNEL_LOGGER_NAMEW)) << what;
        EXPECT_FALSE(SessionRuns(PrivateLoggerName())) << what;
        EXPECT_LE(FilesIn(Tmp).size(), filesAllowed) << what;
        for (const ReportSummary& report : TakeReports()) {
            EXPECT_TRUE(report.WellFormed || report.Text.empty()) << what << "\n" << report.Text;
        }
        for (const fs::path& left : FilesIn(Tmp)) {
            fs::remove(left);
        }
        SKIP_WHILE_LOGGERS_HELD_ELSEWHERE();
        Cycle(25);
        const std::vector<ReportSummary> after = TakeReports();
        ASSERT_EQ(after.size(), 1u) << what;
        EXPECT_TRUE(after[0].WellFormed) << what << "\n" << after[0].Text;
        EXPECT_EQ(after[0].Markers, 25) << what << "\n" << after[0].Text;
        EXPECT_TRUE(FilesIn(Tmp).empty()) << what;
        EXPECT_FALSE(SessionRuns(KERNEL_LOGGER_NAMEW)) << what;
    }

    fs::path Tmp;
};

}  // namespace robust
