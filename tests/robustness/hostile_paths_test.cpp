// What another user or program may put in the library's way: links, FIFOs
// and foreign files planted at the next trace-file name, TMP naming a file, a
// folder it may not search, paths at and past every length limit. None
// touches what it points at, hangs or crashes the host, and the host's
// next capture is whole.
#include <sys/stat.h>
#include <sys/wait.h>

#include "capture/unique_temp_name.h"
#include "robustness_fixture.h"

namespace {

using namespace robust;

class HostilePaths : public HostInProcess {
protected:
    // The kernel and private trace names the next Start will choose.
    std::pair<fs::path, fs::path> NextTraceNames()
    {
        return {Tmp / ("KestovK" + std::to_string(TraceFileCounter + 1) + ".etl"),
                Tmp / ("KestovU" + std::to_string(TraceFileCounter + 2) + ".etl")};
    }

    static std::string Contents(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(HostilePaths, WhatIsPlantedAtTheNextTraceNameIsLeftAsItWas)
{
    const fs::path elsewhere = MakeTempFolder("kestov-robust-target");
    const fs::path target = elsewhere / "precious.txt";
    enum Plant { Symlink, HardLink, ForeignFile, Fifo };
    const struct {
        const char* What;
        Plant How;
        bool Kernel;  // at the kernel trace's name, else at the private one's
    } cases[] = {
        {"symbolic link at the kernel trace", Symlink, true},
        {"symbolic link at the private trace", Symlink, false},
        {"hard link at the kernel trace", HardLink, true},
        {"hard link at the private trace", HardLink, false},
        {"another user's file at the kernel trace", ForeignFile, true},
        {"another user's file at the private trace", ForeignFile, false},
        {"FIFO at the kernel trace", Fifo, true},
        {"FIFO at the private trace", Fifo, false},
    };
    Cycle(1);  // the first Start resets the counter: predict from the second on
    TakeReports();
    for (const auto& c : cases) {
        if (c.How == ForeignFile && geteuid() != 0) {
            std::printf("skipped (needs root to make another user's file): %s\n", c.What);
            continue;
        }
        std::ofstream(target, std::ios::binary | std::ios::trunc) << "the host's own data\n";
        const auto names = NextTraceNames();
        const fs::path planted = c.Kernel ? names.first : names.second;
        if (c.How == Symlink) {
            fs::create_symlink(target, planted);
        } else if (c.How == HardLink) {
            fs::create_hard_link(target, planted);
        } else if (c.How == Fifo) {
            ASSERT_EQ(mkfifo(planted.c_str(), 0666), 0);
        } else {
            std::ofstream(planted) << "the host's own data\n";
            ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
        }
        const fs::file_type plantedType = fs::symlink_status(planted).type();
        Cycle(25);
        // Nothing the capture did not make is deleted.
        EXPECT_EQ(fs::symlink_status(planted).type(), plantedType) << c.What;
        EXPECT_EQ(Contents(target), "the host's own data\n") << c.What;
        EXPECT_TRUE(fs::exists(target)) << c.What;
        const std::vector<ReportSummary> reports = TakeReports();
        ASSERT_EQ(reports.size(), 1u) << c.What;
        EXPECT_TRUE(reports[0].WellFormed || reports[0].Text.empty()) << c.What << "\n" << reports[0].Text;
        std::error_code ignored;
        fs::remove(planted, ignored);
        ExpectCleanAfterwards(c.What);
    }
    fs::remove_all(elsewhere);
}

// Nested folders under Tmp making a path of exactly `length` bytes.
fs::path DeepFolder(const fs::path& base, size_t length)
{
    fs::path folder = base;
    while (folder.string().size() < length) {
        const size_t room = length - folder.string().size() - 1;
        if (room == 0) {
            folder += "x";
            break;
        }
        folder /= std::string(std::min<size_t>(room, 200), 'd');
    }
    fs::create_directories(folder);
    return folder;
}

TEST_F(HostilePaths, TmpAtAndPastEveryLengthLimit)
{
    // The trace path keeps 260 units with ".etl", TMP is read into 1024, the
    // property block's log-file name holds 512 and the consumer 1024.
    for (size_t length : {100u, 240u, 245u, 246u, 247u, 250u, 255u, 259u, 260u, 300u, 511u, 512u, 600u,
                          1022u, 1023u, 1024u, 1100u, 3000u}) {
        const std::string what = "TMP of " + std::to_string(length) + " bytes";
        const fs::path folder = DeepFolder(Tmp, length);
        ASSERT_EQ(folder.string().size(), length);
        setenv("TMP", folder.c_str(), 1);
        Cycle(25);
        EXPECT_TRUE(FilesIn(folder).empty()) << what;
        const std::vector<ReportSummary> reports = TakeReports();
        ASSERT_EQ(reports.size(), 1u) << what;
        EXPECT_TRUE(reports[0].WellFormed || reports[0].Text.empty()) << what << "\n" << reports[0].Text;
        if (length <= 200) {
            EXPECT_EQ(reports[0].Markers, 25) << what;
        }
        setenv("TMP", Tmp.c_str(), 1);
        for (const fs::path& entry : FilesIn(Tmp)) {
            fs::remove_all(entry);
        }
    }
    ExpectCleanAfterwards("after the long paths");
}

TEST_F(HostilePaths, TmpNamingAFileLeavesItAlone)
{
    const fs::path file = Tmp / "not-a-folder";
    std::ofstream(file) << "data";
    setenv("TMP", file.c_str(), 1);
    Cycle(25);
    EXPECT_EQ(Contents(file), "data");
    const std::vector<ReportSummary> reports = TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].WellFormed || reports[0].Text.empty()) << reports[0].Text;
    setenv("TMP", Tmp.c_str(), 1);
    fs::remove(file);
    ExpectCleanAfterwards("TMP naming a file");
}

// A TMP that the host's user may not search refuses every name test with
// "access denied": the capture gives up on it and the host goes on. Run as
// another user in a child process, since root may search anything.
TEST_F(HostilePaths, TmpThatMayNotBeSearchedEndsTheStartInTime)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a child as another user";
    }
    const fs::path closed = MakeTempFolder("kestov-robust-closed");
    chmod(ReportFolder().c_str(), 0777);   // the child writes its report here
    const struct {
        const char* What;
        mode_t Mode;
    } cases[] = {{"no search permission", 0700}, {"search but no write permission", 0755}};
    for (const auto& c : cases) {
        chmod(closed.c_str(), c.Mode);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(60);  // a start that tries 2^31 names ends here
            if (setgid(65534) != 0 || setuid(65534) != 0) {
                _exit(2);
            }
            setenv("TMP", closed.c_str(), 1);
            StartEngineDiagnostics();
            LogDiagnosticEvent(1);
            StopEngineDiagnostics();
            DiagnoseEngineAndReport();
            _exit(DiagnosticsState.load() == Idle ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << c.What << ": " << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                                      : "exit " + std::to_string(WEXITSTATUS(status)));
        EXPECT_TRUE(FilesIn(closed).empty()) << c.What;
        TakeReports();
    }
    fs::remove_all(closed);
    ExpectCleanAfterwards("after the closed TMP");
}

}  // namespace
