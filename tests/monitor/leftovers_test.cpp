// What a killed run left: removed only when its lock shows the run is over,
// and only the files the monitor and the library make there.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "leftovers.h"
#include "logger_holder.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Builds run folders, trace files and reports by hand in a temporary folder, runs RemoveLeftovers
// over them, and compares its counts and the files that remain. Each fixture test works in its own
// Base, where traces/ holds one folder per process id and MarlowenKestov/ holds the reports.
// DeadRun fakes a finished run, while a real RunFolder stands for one that goes on. Opening that
// folder points TMP at it, so SetUp saves the variable and TearDown puts it back for the tests
// that follow. The last test needs no folder: it binds a socket and asks who holds it.
class LeftoversTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(Base / "MarlowenKestov");
        const char* tmp = std::getenv("TMP");
        SavedTmp = tmp != nullptr ? tmp : "";
    }
    void TearDown() override
    {
        setenv("TMP", SavedTmp.c_str(), 1);
        if (SavedTmp.empty()) {
            unsetenv("TMP");
        }
    }
    // A run folder as a killed run leaves it: no one holds its lock.
    fs::path DeadRun(const std::string& pid, const std::string& report)
    {
        const fs::path run = Base / "traces" / pid;
        fs::create_directories(run);
        std::ofstream(run / "owner") << "";
        std::ofstream(run / "report") << report;
        std::ofstream(run / "KestovK2.etl") << "kernel";
        std::ofstream(run / "KestovU3.etl") << "private";
        return run;
    }
    ksv_support::TempFolder Temp{"ksv-leftovers"};
    fs::path Base{Temp.Path()};
    std::string SavedTmp;
};

TEST_F(LeftoversTest, ARunThatIsOverGoesWithItsTraceFilesAndItsEmptyReport)
{
    // The last part of a report's name is the process id in hex: 0x10 is run 16 and 0x11 is run
    // 17, the two folders made below.
    const fs::path empty = Base / "MarlowenKestov" / "Kestov_1-1-2025__1-1-1__0x10.txt";
    const fs::path written = Base / "MarlowenKestov" / "Kestov_1-1-2025__1-1-2__0x11.txt";
    std::ofstream(empty) << "";
    std::ofstream(written) << "a report that was analysed";
    const fs::path first = DeadRun("16", empty.filename().string());
    const fs::path second = DeadRun("17", written.filename().string());
    // Not the library's, nor ours: the folder stays with it.
    std::ofstream(second / "notes.txt") << "someone's";

    const monitor::Leftovers found = monitor::RemoveLeftovers(Base.string(), (Base / "MarlowenKestov").string());
    EXPECT_EQ(found.Folders, 2);
    // Two .etl files from each of the two runs. The second folder counts among the two although
    // notes.txt keeps it in place.
    EXPECT_EQ(found.TraceFiles, 4);
    EXPECT_EQ(found.EmptyReports, 1);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(empty));
    EXPECT_TRUE(fs::exists(written));
    EXPECT_TRUE(fs::exists(second / "notes.txt"));
    EXPECT_FALSE(fs::exists(second / "KestovK2.etl"));
}

// Killed between its library's start and its note of the report: the
// report is found by the run's process id, and another process's is not.
TEST_F(LeftoversTest, ARunKilledBeforeItNotedItsReportStillLosesItsEmptyReport)
{
    // 0x12 is 18, the run made below with nothing noted in its report file; 0x13 is 19, which has
    // no run folder here. Both reports are empty, so only the process id tells them apart.
    const fs::path unnoted = Base / "MarlowenKestov" / "Kestov_1-1-2025__1-1-1__0x12.txt";
    const fs::path others = Base / "MarlowenKestov" / "Kestov_1-1-2025__1-1-1__0x13.txt";
    std::ofstream(unnoted) << "";
    std::ofstream(others) << "";
    DeadRun("18", "");

    const monitor::Leftovers found = monitor::RemoveLeftovers(Base.string(), (Base / "MarlowenKestov").string());
    EXPECT_EQ(found.EmptyReports, 1);
    EXPECT_FALSE(fs::exists(unnoted));
    EXPECT_TRUE(fs::exists(others));
}

TEST_F(LeftoversTest, ARunThatGoesOnIsLeftAloneAndItsFolderGoesWithIt)
{
    monitor::RunFolder live;
    std::string error;
    ASSERT_TRUE(live.Open(Base.string(), error)) << error;
    EXPECT_EQ(std::getenv("TMP"), live.Path());
    std::ofstream(fs::path(live.Path()) / "KestovK2.etl") << "kernel";
    EXPECT_TRUE(live.HasKernelTrace());
    const monitor::Leftovers found = monitor::RemoveLeftovers(Base.string(), (Base / "MarlowenKestov").string());
    EXPECT_EQ(found.Folders, 0);
    EXPECT_TRUE(fs::exists(fs::path(live.Path()) / "KestovK2.etl"));
    // Taken before Close so that the check after it still has the folder's name.
    const std::string path = live.Path();
    live.Close();
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(LeftoversTest, ALinkPlantedInARunFolderIsNotFollowed)
{
    const fs::path outside = Base / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "KestovK4.etl") << "not the monitor's";
    // Three ways lead to the one outside file: a noted report name that climbs out with "..", a
    // link in place of a trace file, and a run folder that is itself a link. A removal through any
    // of them would fail the check at the end.
    const fs::path run = DeadRun("18", "../outside/KestovK4.etl");
    fs::create_symlink(outside / "KestovK4.etl", run / "KestovK5.etl");
    fs::create_directory_symlink(outside, Base / "traces" / "19");
    monitor::RemoveLeftovers(Base.string(), (Base / "MarlowenKestov").string());
    EXPECT_TRUE(fs::exists(outside / "KestovK4.etl"));
}

TEST(LoggerHolder, IsTheProcessThatBoundTheSessionsSocket)
{
    const std::string name = "ksv-holder-test-" + std::to_string(getpid());
    EXPECT_FALSE(monitor::FindLoggerHolder(name).Held);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The name starts at the second byte. The first stays zero from the initialisation, which puts
    // the socket in Linux's abstract namespace, so no file is made for it.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // The length covers the zero byte and the name and nothing more, because every byte counted
    // belongs to an abstract name. Passing sizeof(address) would bind a different, zero-padded
    // name.
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
              0);
    // Looked up before close, since an abstract name disappears with its last open socket.
    const monitor::LoggerHolder holder = monitor::FindLoggerHolder(name);
    close(fd);
    EXPECT_TRUE(holder.Held);
    EXPECT_EQ(holder.Pid, getpid());
    EXPECT_FALSE(holder.Command.empty());
}

}  // namespace
