// Where the reports go when the program's own folder is not writable: a
// copy of the program in a folder of the user's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "report_folder.h"

namespace fs = std::filesystem;

namespace {

// Runs PrepareUserCopy and ReportFolderBeside on a throwaway tree in the system's temporary
// folder, with XDG_DATA_HOME pointing into it. The fixture writes a small file that stands for the
// program; the tests pass its path in and read the outcome back from the file system. The
// environment variable belongs to the whole process, so the fixture puts its earlier state back
// after each test.
std::string Read(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class UserCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at once apart; ids come round again, so
        // leftovers go first.
        Root = fs::temp_directory_path() / ("ksv-user-copy-" + std::to_string(getpid()));
        fs::remove_all(Root);
        fs::create_directories(Root / "data");
        Program = (Root / "kestov-monitor").string();
        std::ofstream(Program, std::ios::binary) << "program one";
        const char* data = std::getenv("XDG_DATA_HOME");
        // Copied before setenv, which may invalidate getenv's pointer. Saved is empty both for an
        // unset and for an empty variable; HadData tells them apart.
        Saved = data != nullptr ? data : "";
        HadData = data != nullptr;
        setenv("XDG_DATA_HOME", (Root / "data").c_str(), 1);
    }
    void TearDown() override
    {
        if (HadData) {
            setenv("XDG_DATA_HOME", Saved.c_str(), 1);
        } else {
            unsetenv("XDG_DATA_HOME");
        }
        fs::remove_all(Root);
    }
    fs::path Root;
    std::string Program;
    std::string Saved;
    bool HadData = false;
};

TEST_F(UserCopy, CopiesTheProgramIntoAPrivateFolderAndRenewsAChangedCopy)
{
    std::string copy;
    std::string error;
    ASSERT_TRUE(monitor::PrepareUserCopy(Program, copy, error)) << error;
    EXPECT_EQ(copy, (Root / "data" / "kestov-monitor" / "kestov-monitor").string());
    EXPECT_EQ(Read(copy), "program one");
    struct stat info{};
    ASSERT_EQ(stat((Root / "data" / "kestov-monitor").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(copy.c_str(), &info), 0);
    // An ofstream creates files without execute permission, so this bit cannot have come from the
    // source's mode.
    EXPECT_NE(info.st_mode & S_IXUSR, 0u);

    // The copy beside its reports: the folder beside it is made.
    std::string folder;
    ASSERT_TRUE(monitor::ReportFolderBeside(copy, folder, error)) << error;
    EXPECT_TRUE(fs::is_directory(Root / "data" / "kestov-monitor" / "MarlowenKestov"));

    // An upgraded program replaces the copy.
    std::ofstream(Program, std::ios::binary | std::ios::trunc) << "program two, longer";
    ASSERT_TRUE(monitor::PrepareUserCopy(Program, copy, error)) << error;
    EXPECT_EQ(Read(copy), "program two, longer");
    // The two entries are the copy and its report folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(Root / "data" / "kestov-monitor"), fs::directory_iterator()), 2)
        << "no part file left behind";
}

TEST_F(UserCopy, RefusesAFolderThatIsALink)
{
    fs::create_directories(Root / "elsewhere");
    // The link stands exactly where the private folder would go, and its target is an ordinary
    // folder, so only the link itself can be the reason for the refusal.
    fs::create_directory_symlink(Root / "elsewhere", Root / "data" / "kestov-monitor");
    std::string copy;
    std::string error;
    EXPECT_FALSE(monitor::PrepareUserCopy(Program, copy, error));
    EXPECT_NE(error.find("not a folder of this user's own"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_empty(Root / "elsewhere"));
}

TEST_F(UserCopy, AReportFolderThatIsAFileIsNoFolder)
{
    std::ofstream(Root / "MarlowenKestov") << "not a folder";
    std::string folder;
    std::string error;
    EXPECT_FALSE(monitor::ReportFolderBeside(Program, folder, error));
    EXPECT_NE(error.find("is not a folder"), std::string::npos) << error;
}

}  // namespace
