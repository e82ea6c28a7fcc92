// What the world does to a running capture: the disk fills, a trace file is
// deleted or replaced under it, the process is killed. The host goes on,
// the report is whole, and the next capture (in the next process, after a
// kill) starts cleanly.
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include "robustness_fixture.h"
#include "thread_sanitizer.h"

namespace {

using namespace robust;

class CaptureDisruptions : public HostInProcess {};

void MarkFor(int markers)
{
    for (int i = 0; i < markers; ++i) {
        LogDiagnosticEvent(1);
    }
}

TEST_F(CaptureDisruptions, DiskFullDuringACapture)
{
    const fs::path small = MakeTempFolder("kestov-robust-full");
    if (mount("kestov-full", small.c_str(), "tmpfs", 0, "size=160k") != 0) {
        fs::remove_all(small);
        GTEST_SKIP() << "no small file system to fill (mounting a tmpfs needs root)";
    }
    setenv("TMP", small.c_str(), 1);
    CompletesInTime("a capture on a full disk", [] {
        StartEngineDiagnostics();
        for (int burst = 0; burst < 40; ++burst) {
            MarkFor(2000);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        StopEngineDiagnostics();
        DiagnoseEngineAndReport();
    });
    EXPECT_TRUE(FilesIn(small).empty());
    const std::vector<ReportSummary> reports = TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].WellFormed || reports[0].Text.empty()) << reports[0].Text;
    umount(small.c_str());
    fs::remove_all(small);
    setenv("TMP", Tmp.c_str(), 1);
    ExpectCleanAfterwards("after the full disk");
}

TEST_F(CaptureDisruptions, TraceFileDeletedOrReplacedWhileCapturing)
{
    const struct {
        const char* What;
        bool Replace;
        const char* Prefix;
    } cases[] = {
        {"kernel trace deleted", false, "KestovK"},
        {"private trace deleted", false, "KestovU"},
        {"kernel trace replaced", true, "KestovK"},
        {"private trace replaced", true, "KestovU"},
    };
    for (const auto& c : cases) {
        CompletesInTime(c.What, [&] {
            StartEngineDiagnostics();
            MarkFor(100);
            for (const fs::path& file : FilesIn(Tmp)) {
                if (file.filename().string().rfind(c.Prefix, 0) != 0) {
                    continue;
                }
                if (c.Replace) {
                    const fs::path other = Tmp / "other";
                    std::ofstream(other) << std::string(100000, 'x');
                    fs::rename(other, file);
                } else {
                    fs::remove(file);
                }
            }
            MarkFor(100);
            StopEngineDiagnostics();
            DiagnoseEngineAndReport();
        });
        const std::vector<ReportSummary> reports = TakeReports();
        ASSERT_EQ(reports.size(), 1u) << c.What;
        EXPECT_TRUE(reports[0].WellFormed || reports[0].Text.empty()) << c.What << "\n" << reports[0].Text;
        // A file put in a trace file's place is not the capture's: it is
        // neither read nor deleted.
        size_t replacements = 0;
        for (const fs::path& file : FilesIn(Tmp)) {
            ++replacements;
            EXPECT_EQ(fs::file_size(file), 100000u) << c.What << ": " << file;
        }
        EXPECT_EQ(replacements, c.Replace ? 1u : 0u) << c.What;
        ExpectCleanAfterwards(c.What, replacements);
    }
}

// A child process captures and is killed mid-capture; this process then
// captures as the next host would.
TEST_F(CaptureDisruptions, ProcessKilledDuringACaptureLeavesNothingStale)
{
#ifdef KSV_THREAD_SANITIZER
    GTEST_SKIP() << "ThreadSanitizer cannot start threads in the child of a multi-threaded fork";
#endif
    for (const int signal : {SIGKILL, SIGSEGV, SIGABRT}) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            StartEngineDiagnostics();
            MarkFor(1000);
            const char byte = DiagnosticsState.load() == Capturing ? 'c' : 'i';
            if (write(ready[1], &byte, 1) != 1) {
                _exit(2);
            }
            for (;;) {
                MarkFor(100);
                usleep(1000);
            }
        }
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        EXPECT_EQ(byte, 'c');
        kill(child, signal);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The dead host's trace files stay in its TMP, as they would on any
        // system: only the names and sessions must not.
        for (const fs::path& left : FilesIn(Tmp)) {
            fs::remove(left);
        }
        ExpectCleanAfterwards("after a child killed by signal " + std::to_string(signal));
    }
}

}  // namespace
