// The monitor, run as root, writes its page beside each report in a folder
// that another user (uid 65534) may write. What that user plants at the
// page's name is refused, said, and left as it was; a FIFO holds nothing up.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/in_child.h"
#include "support/report_text.h"
#include "support/temp_folder.h"
#include "verdict.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t OtherUser = 65534;

std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(MonitorSideFiles, PagePlantedAtIsRefusedAndLeftAsItWas)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to plant another user's entries";
    }
    ksv_support::TempFolder folder("kestov-monitor-side");
    ASSERT_FALSE(folder.Path().empty());
    const fs::path root(folder.Path());
    const fs::path reports = root / "reports";
    fs::create_directory(reports);
    chmod(reports.c_str(), 0777);
    const fs::path precious = root / "precious.conf";
    std::ofstream(precious, std::ios::binary) << "root's own data\n";
    const fs::path report = reports / "Kestov_x.txt";
    std::ofstream(report, std::ios::binary) << inspect_test::SessionReport();
    const fs::path page = reports / "Kestov_x.html";

    struct Case {
        const char* What;
        bool Fifo;
        const char* Why;
    };
    for (const Case& c : {Case{"a link to root's file", false, "it is a symbolic link, which is not followed"},
                          Case{"a FIFO", true, "it is a FIFO, not a regular file"}}) {
        if (c.Fifo) {
            ASSERT_EQ(mkfifo(page.c_str(), 0666), 0);
        } else {
            fs::create_symlink(precious, page);
        }
        ASSERT_EQ(lchown(page.c_str(), OtherUser, OtherUser), 0);
        const ksv_support::ChildRun run = ksv_support::InChild(
            [&](std::string& error) { return monitor::WriteReportPage(report.string(), page.string(), error) ? 0 : 1; },
            30, (root / "child-output").string());
        ASSERT_TRUE(run.Ended) << c.What << ": the monitor waited";
        EXPECT_EQ(run.Status, 1) << c.What;
        EXPECT_EQ(run.Text, "cannot write " + page.string() + ": " + c.Why) << c.What;
        EXPECT_EQ(Read(precious), "root's own data\n") << c.What;
        struct stat status {};
        ASSERT_EQ(lstat(page.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, OtherUser) << c.What;
        fs::remove(page);
    }

    // With nothing planted, the page is written; the report is read as a
    // side file is, so a FIFO in its place is refused at once too.
    std::string error;
    ASSERT_TRUE(monitor::WriteReportPage(report.string(), page.string(), error)) << error;
    EXPECT_EQ(Read(page).rfind("<!DOCTYPE html>", 0), 0u);
    const fs::path fifoReport = reports / "Kestov_fifo.txt";
    ASSERT_EQ(mkfifo(fifoReport.c_str(), 0666), 0);
    const ksv_support::ChildRun judged = ksv_support::InChild(
        [&](std::string& text) {
            monitor::ReportVerdict verdict;
            return monitor::JudgeReport(fifoReport.string(), verdict, text) ? 0 : 1;
        },
        30, (root / "child-output").string());
    ASSERT_TRUE(judged.Ended) << "the monitor waited on a FIFO report";
    EXPECT_EQ(judged.Status, 1);
    EXPECT_EQ(judged.Text, "cannot read " + fifoReport.string() + ": it is a FIFO, not a regular file");
}

}  // namespace
