// kestov-monitor left running, and ended every way a user ends it: by a
// signal of the terminal, by SIGKILL, beside another capture of the kernel,
// as a user without the right to trace, on a folder that fills up, and
// installed. Each ends in a clear message and leaves nothing behind. A
// jackd of the test's own (dummy backend) is the server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "support/kernel_tracing.h"
#include "support/child_process.h"

namespace fs = std::filesystem;
using ksv_support::ChildProcess;
using Clock = std::chrono::steady_clock;

namespace {

// Runs the monitor as a child process against a jackd server, ends or disturbs it, and then judges
// it by its output, its exit status and the files it leaves. The fixture gives each test its own
// folder and server name. StartServer comes before StartMonitor, which returns once the monitor
// has announced its process thread; the test with --wait starts the monitor first and by itself.
// Tests note the length of the output before an event and search only what follows. Where another
// program can take the kernel logger, they look for that message before they check trace files and
// reports.
constexpr uid_t Nobody = 65534;

// Polls every 50 ms until the text appears, the process ends or the limit passes. `from` skips
// output that was there before, for a message that can appear more than once.
bool WaitFor(ChildProcess& process, const std::string& text, std::chrono::seconds limit, size_t from = 0)
{
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        // Asked before the output is read, so that a process which prints the text and ends in
        // between is still searched once after its end. The other order could miss its last lines.
        const bool running = process.Running();
        if (process.Output().find(text, from) != std::string::npos) {
            return true;
        }
        if (!running) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The files of a folder, by name, that are reports.
std::vector<fs::path> Reports(const fs::path& folder)
{
    std::vector<fs::path> reports;
    std::error_code error;
    // With the error code, a folder that does not exist gives an empty list instead of an
    // exception, so a test may ask before the monitor has made it.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().filename().string().rfind("Kestov_", 0) == 0 && entry.path().extension() == ".txt") {
            reports.push_back(entry.path());
        }
    }
    return reports;
}

// Searches the subfolders too, so asking for the test's whole folder also covers the run folders
// under traces/. A folder that is missing gives an empty list.
std::vector<fs::path> TraceFiles(const fs::path& folder)
{
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        if (entry.path().extension() == ".etl") {
            files.push_back(entry.path());
        }
    }
    return files;
}

// Gives 0 when the line is not there. Callers check for that before they build a path from the
// number, which would otherwise name traces/0.
int PidOf(const std::string& output)
{
    std::smatch match;
    return std::regex_search(output, match, std::regex("of process kestov-monitor \\(pid ([0-9]+)\\)"))
               ? std::stoi(match[1])
               : 0;
}

class MonitorLife : public ::testing::Test {
protected:
    void SetUp() override
    {
        Folder = fs::temp_directory_path() / ("ksv-monitor-life-" + std::to_string(getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(Folder);
        fs::create_directories(Folder / "bin");
        // Others may pass through the folder but not list it. The test that runs as another user
        // needs this to reach the program in bin/ and its own home below.
        fs::permissions(Folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::copy_file(KESTOV_MONITOR_PATH, Bin() / "kestov-monitor");
        fs::create_symlink(KESTOV_LIBRARY_PATH, Bin() / "libkestov.so");
        // The process id keeps servers of test programs running side by side apart, and the
        // counter does so for the tests within one program.
        ServerName = "ksv-life-" + std::to_string(getpid()) + "-" + std::to_string(++Count);
    }
    void TearDown() override
    {
        // The monitor goes before its server, and both before the folder. The tmpfs has to be
        // detached before remove_all, because a mount point cannot be removed; MNT_DETACH works
        // even while something still has a file open there.
        Monitor.End(SIGKILL, 5);
        Server.End(SIGTERM, 10);
        if (Mounted) {
            umount2((Bin() / "MarlowenKestov").c_str(), MNT_DETACH);
        }
        std::error_code error;
        fs::remove_all(Folder, error);
    }
    fs::path Bin() const { return Folder / "bin"; }
    fs::path Reports_() const { return Bin() / "MarlowenKestov"; }

    // `prefix` runs both as another user (setpriv ...).
    void StartServer(const std::vector<std::string>& prefix = {})
    {
        if (ksv_support::FindProgram("jackd").empty()) {
            GTEST_SKIP() << "jackd is not installed (Debian: jackd2)";
        }
        std::vector<std::string> command = prefix;
        for (const char* word : {"jackd", "-n", "", "-d", "dummy", "-r", "48000", "-p", "256"}) {
            command.push_back(word);
        }
        // Fills the empty word left after "-n". Without a prefix that is index 2; after the four
        // words of the setpriv command it is index 6. Adding a word before "-n" would shift it.
        command[prefix.size() + 2] = ServerName;
        ASSERT_TRUE(Server.Start(command, Environment, nullptr, (Folder / "server.log").string()));
        // The server takes a moment to listen.
        const auto until = Clock::now() + std::chrono::seconds(20);
        // A started process is not yet a server that answers, so jack_lsp is run against it until
        // it exits with 0. The loop also stops when jackd itself ends, for instance because it
        // refused its arguments.
        while (Clock::now() < until && Server.Running()) {
            ChildProcess probe;
            std::vector<std::string> check = prefix;
            check.insert(check.end(), {"jack_lsp", "-s", ServerName});
            if (probe.Start(check, Environment, nullptr, (Folder / "probe.log").string()) && probe.End(0, 10) == 0) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        GTEST_SKIP() << "jackd did not start: " << Server.Output();
    }
    // Starts the monitor on the server and waits until its process thread runs.
    void StartMonitor(std::vector<std::string> arguments, const std::vector<std::string>& prefix = {},
                      const fs::path& program = {})
    {
        std::vector<std::string> command = prefix;
        command.push_back((program.empty() ? Bin() / "kestov-monitor" : program).string());
        command.insert(command.end(), {"-s", ServerName, "--after", "1"});
        command.insert(command.end(), arguments.begin(), arguments.end());
        // Each start has its own log, monitor1.log and then monitor2.log, so a second run in the
        // same test is not mixed with the first.
        ASSERT_TRUE(Monitor.Start(command, Environment, nullptr, (Folder / ("monitor" + std::to_string(++Runs) + ".log")).string()));
        ASSERT_TRUE(WaitFor(Monitor, "kestov-monitor: process thread tid", std::chrono::seconds(20))) << Monitor.Output();
    }

    // Other programs on the machine capture the kernel too: a test that
    // needs the monitor's own captures skips while one holds the logger.
    bool AnotherHoldsTheLogger()
    {
        return Monitor.Output().find("no capture: another program holds the kernel logger") != std::string::npos;
    }

    void FillTheFolder(bool dropout);

    static inline int Count = 0;
    int Runs = 0;
    fs::path Folder;
    std::string ServerName;
    // Handed to the server, the probe and the monitor when they are started. A test that needs
    // more variables has to add them before StartServer, since a running process does not see
    // later additions.
    std::vector<std::pair<std::string, std::string>> Environment{{"KESTOV_KERNEL_SOURCE", ""}};
    ChildProcess Server;
    ChildProcess Monitor;
    bool Mounted = false;
};

class EndingSignal : public MonitorLife, public ::testing::WithParamInterface<int> {};

TEST_P(EndingSignal, EndsItAsCtrlCDoesWithALastReportAndNothingLeft)
{
    SKIP_WITHOUT_KERNEL_CAPTURE();
    StartServer();
    StartMonitor({});
    const int pid = PidOf(Monitor.Output());
    ASSERT_GT(pid, 0) << Monitor.Output();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Only output after this point counts below, so a report written for an earlier dropout cannot
    // pass for the last one.
    const size_t before = Monitor.Output().size();
    EXPECT_EQ(Monitor.End(GetParam(), 60), 0) << Monitor.Output();
    if (AnotherHoldsTheLogger()) {
        GTEST_SKIP() << "another program took the kernel logger: " << Monitor.Output();
    }
    const std::string output = Monitor.Output();
    EXPECT_NE(output.find(" report /", before), std::string::npos) << output;
    // The time has to begin with 0:00:, which holds for a run of less than a minute.
    EXPECT_TRUE(std::regex_search(output.substr(before), std::regex("kestov-monitor: [0-9]+ dropouts? in 0:00:")))
        << "the summary at the end:\n" << output;
    EXPECT_TRUE(TraceFiles(Folder).empty());
    EXPECT_FALSE(fs::exists(Bin() / "traces" / std::to_string(pid)));
    EXPECT_TRUE(kernel_test::InstanceGoesAway(pid));
    ASSERT_EQ(Reports(Reports_()).size(), 1u);
    EXPECT_GT(fs::file_size(Reports(Reports_()).front()), 0u);
}

// SIGINT is left to other tests here, which end the monitor with it. sigabbrev_np gives names such
// as HUP and TERM, which are valid as the suffix of a test name.
INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal, ::testing::Values(SIGHUP, SIGQUIT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& param) { return std::string(sigabbrev_np(param.param)); });

TEST_F(MonitorLife, TheNextStartRemovesWhatAKilledRunLeft)
{
    SKIP_WITHOUT_KERNEL_CAPTURE();
    StartServer();
    StartMonitor({});
    // Read now, because the second start below replaces the output in which this process id
    // stands.
    const int dead = PidOf(Monitor.Output());
    ASSERT_GT(dead, 0) << Monitor.Output();
    const fs::path runFolder = Bin() / "traces" / std::to_string(dead);
    // The private session's file appears with its first full buffer.
    const auto until = Clock::now() + std::chrono::seconds(40);
    // Killed any earlier, the run would leave fewer files than the two that the next start is
    // expected to report as removed.
    while (TraceFiles(runFolder).size() < 2 && Clock::now() < until && Monitor.Running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (AnotherHoldsTheLogger()) {
        GTEST_SKIP() << "another program took the kernel logger: " << Monitor.Output();
    }
    ASSERT_EQ(TraceFiles(runFolder).size(), 2u) << "the capture's trace files are in the run's folder";
    // SIGKILL cannot be caught, so the run has no chance to clean up: its folder, both trace files
    // and the still empty report stay for the next start to find.
    Monitor.End(SIGKILL, 5);
    ASSERT_EQ(Reports(Reports_()).size(), 1u);
    const fs::path emptyReport = Reports(Reports_()).front();
    EXPECT_EQ(fs::file_size(emptyReport), 0u);
    // A report of a run that is over, which is none of the killed run's: kept.
    std::ofstream(Reports_() / "Kestov_1-1-2020__1-1-1__0x1.txt") << "another host's";

    StartMonitor({"--seconds", "2"});
    EXPECT_EQ(Monitor.End(0, 60), 0) << Monitor.Output();
    if (AnotherHoldsTheLogger()) {
        GTEST_SKIP() << "another program took the kernel logger: " << Monitor.Output();
    }
    EXPECT_NE(Monitor.Output().find("removed what an earlier run that was killed left: 2 trace files, 1 empty report"),
              std::string::npos)
        << Monitor.Output();
    EXPECT_FALSE(fs::exists(runFolder));
    EXPECT_FALSE(fs::exists(emptyReport));
    EXPECT_TRUE(fs::exists(Reports_() / "Kestov_1-1-2020__1-1-1__0x1.txt"));
    EXPECT_TRUE(TraceFiles(Folder).empty());
    EXPECT_FALSE(fs::exists(kernel_test::InstanceOf(dead))) << "the library's next capture removes it";
}

TEST_F(MonitorLife, ASecondCaptureOnTheMachineIsSaidAndLeavesNoEmptyReports)
{
    SKIP_WITHOUT_KERNEL_CAPTURE();
    StartServer();
    ksv_support::PipedChild holder({std::string(KESTOV_FIXTURE_BIN) + "/kernel_logger_holder", (Folder / "held.etl").string()});
    const std::string said = holder.ReadLine();
    if (said != "ready") {
        GTEST_SKIP() << "another process took the kernel logger first: " << said;
    }
    StartMonitor({});
    ASSERT_TRUE(WaitFor(Monitor, "another program holds the kernel logger: pid ", std::chrono::seconds(20)))
        << Monitor.Output();
    // Linux keeps 15 characters of a process's name, so kernel_logger_holder is shown as
    // kernel_logger_h.
    EXPECT_TRUE(std::regex_search(Monitor.Output(), std::regex("holds the kernel logger: pid [0-9]+ \\(kernel_logger_h")))
        << Monitor.Output();
    EXPECT_TRUE(Reports(Reports_()).empty()) << "no empty report is kept";
    const size_t before = Monitor.Output().size();
    holder.Kill();
    EXPECT_TRUE(WaitFor(Monitor, "the capture runs again", std::chrono::seconds(30), before)) << Monitor.Output();
    EXPECT_EQ(Monitor.End(SIGINT, 60), 0) << Monitor.Output();
    // How many reports there are depends on when the logger came free, so only their size is
    // checked, and none at all is accepted.
    for (const fs::path& report : Reports(Reports_())) {
        EXPECT_GT(fs::file_size(report), 0u) << report;
    }
}

TEST_F(MonitorLife, AUserWithoutTheRightToTraceIsToldSoAndGetsNoEmptyReports)
{
    if (geteuid() != 0 || ksv_support::FindProgram("setpriv").empty()) {
        GTEST_SKIP() << "needs root, to run the server and the monitor as another user (setpriv)";
    }
    const fs::path home = Folder / "home";
    fs::create_directories(home);
    // Root made this folder, so without the change of owner the monitor could not create its
    // report folder in it.
    ASSERT_EQ(chown(home.c_str(), Nobody, Nobody), 0);
    Environment.push_back({"HOME", home.string()});
    Environment.push_back({"XDG_DATA_HOME", ""});
    Environment.push_back({"XDG_RUNTIME_DIR", ""});
    // The ids have to match Nobody, which owns the home folder. setpriv replaces itself with the
    // program, so a signal sent to the child reaches the monitor directly.
    const std::vector<std::string> asNobody{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    StartServer(asNobody);
    StartMonitor({}, asNobody);
    ASSERT_TRUE(WaitFor(Monitor, "kernel tracing is not allowed for this user", std::chrono::seconds(20)))
        << Monitor.Output();
    EXPECT_EQ(Monitor.End(SIGINT, 60), 0) << Monitor.Output();
    const fs::path reports = home / ".local/share/kestov-monitor/MarlowenKestov";
    EXPECT_TRUE(fs::is_directory(reports)) << Monitor.Output();
    EXPECT_TRUE(Reports(reports).empty()) << "no empty report is kept";
    EXPECT_TRUE(TraceFiles(home).empty());
}

// A folder smaller than the report of a few seconds, filled by the last
// report, or by a dropout's, after which the next capture has begun: either
// way the monitor says so, ends, and keeps no empty report.
void MonitorLife::FillTheFolder(bool dropout)
{
    fs::create_directories(Reports_());
    // Mounted before the monitor starts, so that its reports are opened on the small file system
    // and not in the folder beneath. Mounted is set only on success, which tells TearDown to
    // detach it.
    ASSERT_EQ(mount("tmpfs", Reports_().c_str(), "tmpfs", 0, "size=256k"), 0) << std::strerror(errno);
    Mounted = true;
    StartServer();
    StartMonitor({"--seconds", dropout ? "5" : "3"});
    if (dropout) {
        // The server held still for 100 ms: a late cycle, reported a second later.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // At 256 frames and 48000 Hz a cycle lasts about 5.3 ms, so 100 ms covers some 18 cycles.
        // The server must be continued: while stopped, it would leave TearDown's SIGTERM pending.
        kill(Server.Pid, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(Server.Pid, SIGCONT);
    }
    const int status = Monitor.End(0, 60);
    if (AnotherHoldsTheLogger()) {
        GTEST_SKIP() << "another program took the kernel logger: " << Monitor.Output();
    }
    const std::string output = Monitor.Output();
    if (dropout) {
        ASSERT_NE(output.find(" xrun "), std::string::npos) << "no dropout while the server held still:\n" << output;
    }
    EXPECT_EQ(status, 1) << output;
    EXPECT_TRUE(output.find("the report is cut short: the report folder is full") != std::string::npos ||
                output.find("the folder cannot take it") != std::string::npos)
        << output;
    for (const fs::path& report : Reports(Reports_())) {
        EXPECT_GT(fs::file_size(report), 0u) << report << "\n" << output;
    }
}

TEST_F(MonitorLife, AFolderThatFillsUpIsSaidAndEndsTheMonitor)
{
    SKIP_WITHOUT_KERNEL_CAPTURE();
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to mount a small tmpfs";
    }
    FillTheFolder(false);
}

TEST_F(MonitorLife, AFolderThatADropoutsReportFillsEndsTheMonitorWithNoEmptyReportOfTheNextCapture)
{
    SKIP_WITHOUT_KERNEL_CAPTURE();
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to mount a small tmpfs";
    }
    FillTheFolder(true);
}

TEST_F(MonitorLife, WithWaitItWaitsForTheServerAndReconnectsWhenItRestarts)
{
    // Checked here as well as in StartServer, because this test starts the monitor before any
    // server.
    if (ksv_support::FindProgram("jackd").empty()) {
        GTEST_SKIP() << "jackd is not installed (Debian: jackd2)";
    }
    ASSERT_TRUE(Monitor.Start({(Bin() / "kestov-monitor").string(), "-s", ServerName, "--jack", "--wait"}, Environment,
                              nullptr, (Folder / "monitor.log").string()));
    ASSERT_TRUE(WaitFor(Monitor, "waiting for the server '" + ServerName + "'", std::chrono::seconds(20)))
        << Monitor.Output();
    EXPECT_FALSE(fs::exists(Reports_())) << "no folder while no server took the client";
    StartServer();
    ASSERT_TRUE(WaitFor(Monitor, "kestov-monitor: process thread tid", std::chrono::seconds(20))) << Monitor.Output();
    // The monitor has already said once that it waits, before the first server came. Searching
    // from here makes sure that the message belongs to the server's end.
    size_t before = Monitor.Output().size();
    Server.End(SIGTERM, 10);
    ASSERT_TRUE(WaitFor(Monitor, "waiting for the server", std::chrono::seconds(60), before)) << Monitor.Output();
    EXPECT_NE(Monitor.Output().find("' ended", before), std::string::npos) << Monitor.Output();
    before = Monitor.Output().size();
    // ServerName is unchanged, so the new server appears under the name the monitor is waiting
    // for.
    StartServer();
    EXPECT_TRUE(WaitFor(Monitor, "connected again to the JACK server", std::chrono::seconds(30), before))
        << Monitor.Output();
    EXPECT_EQ(Monitor.End(SIGINT, 60), 0) << Monitor.Output();
}

TEST_F(MonitorLife, AnInstalledMonitorRunByRootWritesIntoNoFolderOfItsProgram)
{
    SKIP_WITHOUT_KERNEL_CAPTURE();
    if (geteuid() != 0) {
        GTEST_SKIP() << "root's case";
    }
    // bin/ and lib/ as an installed tree has them.
    const fs::path prefix = Folder / "usr";
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "lib");
    fs::copy_file(KESTOV_MONITOR_PATH, prefix / "bin" / "kestov-monitor");
    // Linked to the real file, with any links in the given path resolved first, under the
    // versioned name in lib/ instead of beside the program as in SetUp.
    fs::create_symlink(fs::canonical(KESTOV_LIBRARY_PATH), prefix / "lib" / "libkestov.so.0");
    Environment.push_back({"XDG_DATA_HOME", ""});
    Environment.push_back({"STATE_DIRECTORY", (Folder / "state").string()});
    fs::create_directories(Folder / "state");
    StartServer();
    StartMonitor({"--seconds", "2"}, {}, prefix / "bin" / "kestov-monitor");
    EXPECT_EQ(Monitor.End(0, 60), 0) << Monitor.Output();
    if (AnotherHoldsTheLogger()) {
        GTEST_SKIP() << "another program took the kernel logger: " << Monitor.Output();
    }
    EXPECT_NE(Monitor.Output().find("reports go to " + (Folder / "state" / "MarlowenKestov").string()),
              std::string::npos)
        << Monitor.Output();
    // One report at the end, and one more for each dropout the loaded
    // machine may have caused meanwhile: the folder holds what the monitor
    // says it kept there, at least the last.
    const std::string output = Monitor.Output();
    std::smatch kept;
    ASSERT_TRUE(std::regex_search(output, kept, std::regex("reports? written, ([0-9]+) kept in ")))
        << Monitor.Output();
    EXPECT_GE(std::stoul(kept[1].str()), 1u) << Monitor.Output();
    // Compares the monitor's own count with the folder. A fixed number would fail whenever a busy
    // machine caused a dropout and with it one more report.
    EXPECT_EQ(Reports(Folder / "state" / "MarlowenKestov").size(), std::stoul(kept[1].str())) << Monitor.Output();
    std::vector<std::string> inBin;
    for (const auto& entry : fs::directory_iterator(prefix / "bin")) {
        inBin.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(inBin, std::vector<std::string>{"kestov-monitor"});
    EXPECT_TRUE(TraceFiles(Folder).empty());
}

}  // namespace
