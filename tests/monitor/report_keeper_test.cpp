// --keep: the oldest reports of the run go, with their side files, and only
// while they are still the files the monitor wrote.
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

}  // namespace
