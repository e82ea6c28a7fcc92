// --keep and --max-size: the oldest reports go, with their side files, those
// without a dropout before those with one, across runs, and only while they
// are still the files the monitor wrote.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "report_folder.h"

namespace fs = std::filesystem;

namespace {

class ReportKeeperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Folder = fs::temp_directory_path() / ("ksv-keeper-" + std::to_string(getpid()));
        fs::remove_all(Folder);
        fs::create_directories(Folder);
    }
    void TearDown() override { fs::remove_all(Folder); }
    std::string Make(const std::string& name)
    {
        std::ofstream(Folder / name) << name;
        return (Folder / name).string();
    }
    fs::path Folder;
};

TEST_F(ReportKeeperTest, RemovesTheOldestReportsWithTheirSideFiles)
{
    monitor::ReportKeeper keeper(2);
    for (int i = 1; i <= 3; ++i) {
        const std::string report = Make("r" + std::to_string(i) + ".txt");
        Make("r" + std::to_string(i) + ".sched");  // the library's, beside its report
        keeper.Add(report, {Make("r" + std::to_string(i) + ".names"), (Folder / "missing.html").string()});
        EXPECT_TRUE(keeper.Prune().empty() == (i <= 2));
    }
    EXPECT_FALSE(fs::exists(Folder / "r1.txt"));
    EXPECT_FALSE(fs::exists(Folder / "r1.names"));
    EXPECT_FALSE(fs::exists(Folder / "r1.sched"));
    for (const char* kept : {"r2.txt", "r2.names", "r2.sched", "r3.txt", "r3.names", "r3.sched"}) {
        EXPECT_TRUE(fs::exists(Folder / kept)) << kept;
    }
}

TEST_F(ReportKeeperTest, LeavesAFileThatIsNoLongerTheOneItWrote)
{
    monitor::ReportKeeper keeper(1);
    const std::string report = Make("old.txt");
    const std::string names = Make("old.names");
    keeper.Add(report, {names});
    const std::string outside = Make("outside.txt");
    // Replaced behind the monitor's back: a link to another file, and a new
    // file (which may well get the inode number of the one removed).
    fs::remove(report);
    fs::create_symlink(outside, report);
    fs::remove(names);
    Make("old.names.tmp");
    fs::rename(Folder / "old.names.tmp", names);
    keeper.Add(Make("new.txt"), {});
    ASSERT_EQ(keeper.Prune().size(), 1u);
    EXPECT_TRUE(fs::is_symlink(report));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(names));
    EXPECT_TRUE(fs::exists(Folder / "new.txt"));
}

TEST_F(ReportKeeperTest, AcrossRunsAReportWithoutADropoutGoesBeforeOneWithADropout)
{
    {
        monitor::ReportKeeper first(3);
        first.AdoptEarlier(Folder.string());
        first.Add(Make("Kestov_a.txt"), {Make("Kestov_a.names")}, true);
        first.Add(Make("Kestov_b.txt"), {}, false);
        first.Add(Make("Kestov_c.txt"), {}, true);
        EXPECT_TRUE(first.Prune().empty());
    }
    // Not on the list: another host's report in the same folder.
    Make("Kestov_other.txt");
    monitor::ReportKeeper second(3);
    second.AdoptEarlier(Folder.string());
    EXPECT_EQ(second.Count(), 3u);
    // A last report without a dropout: b goes, then the new one itself
    // rather than a report with a dropout... but never the newest.
    second.Add(Make("Kestov_d.txt"), {}, false);
    EXPECT_EQ(second.Prune(), std::vector<std::string>{(Folder / "Kestov_b.txt").string()});
    second.Add(Make("Kestov_e.txt"), {}, false);
    EXPECT_EQ(second.Prune(), std::vector<std::string>{(Folder / "Kestov_d.txt").string()});
    second.Add(Make("Kestov_f.txt"), {}, true);
    // e has no dropout: it goes before a, the oldest.
    EXPECT_EQ(second.Prune(), std::vector<std::string>{(Folder / "Kestov_e.txt").string()});
    second.Add(Make("Kestov_g.txt"), {}, true);
    EXPECT_EQ(second.Prune(), std::vector<std::string>{(Folder / "Kestov_a.txt").string()});
    EXPECT_FALSE(fs::exists(Folder / "Kestov_a.names"));
    EXPECT_TRUE(fs::exists(Folder / "Kestov_other.txt"));
    // The list names what is kept, for the next run.
    monitor::ReportKeeper third(3);
    third.AdoptEarlier(Folder.string());
    EXPECT_EQ(third.Count(), 3u);
}

TEST_F(ReportKeeperTest, MaxSizeBoundsTheBytesButKeepsTheNewest)
{
    monitor::ReportKeeper keeper(100, 25);
    std::ofstream(Folder / "big1.txt") << std::string(10, 'x');
    std::ofstream(Folder / "big2.txt") << std::string(10, 'x');
    std::ofstream(Folder / "big3.txt") << std::string(30, 'x');
    keeper.Add((Folder / "big1.txt").string(), {}, true);
    keeper.Add((Folder / "big2.txt").string(), {}, true);
    EXPECT_TRUE(keeper.Prune().empty());
    keeper.Add((Folder / "big3.txt").string(), {}, true);
    EXPECT_EQ(keeper.Prune().size(), 2u);
    EXPECT_TRUE(fs::exists(Folder / "big3.txt"));
    EXPECT_EQ(keeper.Bytes(), 30u);
}

}  // namespace
