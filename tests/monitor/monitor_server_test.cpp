// kestov-monitor attached to a server the test starts (jackd with its dummy
// backend, and a headless PipeWire through pw-jack): a culprit thread of the
// test's own, at a higher real-time priority on the processor of the
// monitor's process thread, spins for several periods until a dropout is
// found; the report that follows must blame the culprit by its thread name.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "support/kernel_tracing.h"
#include "support/child_process.h"
#include "support/culprit_thread.h"
#include "support/real_time_neighbours.h"

namespace fs = std::filesystem;
using ksv_support::ChildProcess;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* CulpritName = "ksv-culprit";
// Several periods of 5.3 ms: a dropout on any server.
constexpr auto CulpritSpin = std::chrono::milliseconds(30);
constexpr const char* After = "1";

struct ServerCase {
    const char* Name;
    bool PipeWire;
};

std::string Unique(const char* what)
{
    static int count = 0;
    return std::string("ksv-monitor-test-") + what + "-" + std::to_string(getpid()) + "-" + std::to_string(++count);
}

bool WaitFor(ChildProcess& process, const std::string& text, std::chrono::seconds limit)
{
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        if (process.Output().find(text) != std::string::npos) {
            return true;
        }
        if (!process.Running()) {
            return process.Output().find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The culprit: named, pinned, at a real-time priority; spins on request.
class Culprit : public ksv_support::CulpritThread {
public:
    bool Start(int processor, int priority)
    {
        return CulpritThread::Start(CulpritName, processor, priority, CulpritSpin, std::chrono::milliseconds(5));
    }
    void Spin() { Hold(); }
};

class MonitorOnServer : public ::testing::TestWithParam<ServerCase> {
protected:
    void SetUp() override
    {
        Folder = fs::temp_directory_path() / Unique("files");
        fs::create_directories(Folder);
        ASSERT_EQ(sched_getaffinity(0, sizeof Allowed, &Allowed), 0);
    }
    void TearDown() override
    {
        Monitor.End(SIGKILL, 5);
        Server.End(SIGTERM, 10);
        std::error_code error;
        fs::remove_all(Folder, error);
    }

    fs::path Folder;
    cpu_set_t Allowed{};
    ChildProcess Server;
    ChildProcess Monitor;
};

TEST_P(MonitorOnServer, ReportsTheDropoutAndNamesTheCulpritByItsThreadName)
{
    const ServerCase server = GetParam();
    SKIP_WITHOUT_KERNEL_CAPTURE();
    if (CPU_COUNT(&Allowed) < 2) {
        GTEST_SKIP() << "one processor: the server must run beside the culprit";
    }
    // The culprit's processor is the last one that no other process's
    // real-time thread is bound to (another suite's culprit would hold the
    // process thread off too); the server keeps off it.
    std::string taken;
    const int culpritCpu = ksv_support::ProcessorFreeOfRealTimeThreads(Allowed, taken);
    if (culpritCpu < 0) {
        GTEST_SKIP() << "every processor has a real-time thread of another process bound to it: " << taken;
    }
    ksv_support::RealTimeNeighbours neighbours(culpritCpu);
    cpu_set_t others = Allowed;
    CPU_CLR(culpritCpu, &others);

    std::vector<std::pair<std::string, std::string>> environment{{"KESTOV_KERNEL_SOURCE", ""}};
    // The monitor from a folder of the test's own, so that its reports go
    // there, with the build's library beside it.
    const fs::path bin = Folder / "bin";
    fs::create_directories(bin);
    fs::copy_file(KESTOV_MONITOR_PATH, bin / "kestov-monitor");
    fs::create_symlink(KESTOV_LIBRARY_PATH, bin / "libkestov.so");
    std::vector<std::string> monitor{(bin / "kestov-monitor").string(), "--after", After, "--html"};
    if (server.PipeWire) {
        if (ksv_support::FindProgram("pipewire").empty() || ksv_support::FindProgram("pw-jack").empty()) {
            GTEST_SKIP() << "PipeWire is not installed (Debian: pipewire, pipewire-bin, pipewire-jack, libspa-0.2-modules)";
        }
        const fs::path runtime = Folder / "runtime";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        environment.push_back({"XDG_RUNTIME_DIR", runtime.string()});
        environment.push_back({"PIPEWIRE_RUNTIME_DIR", runtime.string()});
        environment.push_back({"PIPEWIRE_REMOTE", ""});
        if (!Server.Start({"pipewire", "-c", KESTOV_MONITOR_TEST_SOURCE "/pipewire-headless.conf"}, environment,
                          &others, (Folder / "server.log").string())) {
            GTEST_SKIP() << "pipewire cannot be started";
        }
        // Through PipeWire's JACK layer, not the monitor's own PipeWire client.
        monitor.insert(monitor.begin(), "pw-jack");
        monitor.push_back("--jack");
    } else {
        if (ksv_support::FindProgram("jackd").empty()) {
            GTEST_SKIP() << "jackd is not installed (Debian: jackd2)";
        }
        const std::string name = Unique("jackd");
        if (!Server.Start({"jackd", "-n", name, "-R", "-P", "70", "-d", "dummy", "-r", "48000", "-p", "256"},
                          environment, &others, (Folder / "server.log").string())) {
            GTEST_SKIP() << "jackd cannot be started";
        }
        monitor.push_back("-s");
        monitor.push_back(name);
    }

    // The server takes a moment to listen: the monitor is started again
    // while it finds none.
    bool connected = false;
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (!connected && Clock::now() < until && Server.Running()) {
        ASSERT_TRUE(Monitor.Start(monitor, environment, nullptr, (Folder / "monitor.log").string()));
        connected = WaitFor(Monitor, "kestov-monitor: JACK server", std::chrono::seconds(10));
        if (!connected) {
            Monitor.End(SIGKILL, 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    if (!connected) {
        GTEST_SKIP() << server.Name << " did not start or took no client: " << Server.Output() << Monitor.Output();
    }
    ASSERT_TRUE(WaitFor(Monitor, "kestov-monitor: process thread tid", std::chrono::seconds(20))) << Monitor.Output();
    std::smatch match;
    const std::string started = Monitor.Output();
    ASSERT_TRUE(std::regex_search(started, match, std::regex("process thread tid ([0-9]+)"))) << started;
    const int processTid = std::stoi(match[1]);
    int priority = 1;
    if (std::regex_search(started, match, std::regex("process thread tid [^\\n]*SCHED_(FIFO|RR) ([0-9]+)"))) {
        priority = std::stoi(match[2]) + 1;
    }
    if (priority > 99) {
        GTEST_SKIP() << "the monitor's process thread runs at the highest priority: no culprit can preempt it";
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(culpritCpu, &one);
    ASSERT_EQ(sched_setaffinity(processTid, sizeof one, &one), 0) << "cannot pin the monitor's process thread";
    Culprit culprit;
    if (!culprit.Start(culpritCpu, std::min(99, priority + 4))) {
        GTEST_SKIP() << "the culprit may not run at a real-time priority here";
    }

    // Normal periods first, so that the report knows what is usual; then a
    // spin now and then until the verdict blames the culprit, by its tid:
    // another 'ksv-culprit' named must be a real-time thread of another
    // process seen bound to the same processor meanwhile.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string blamed = std::string("thread '") + CulpritName + "'";
    const std::string ownBlamed = "tid " + std::to_string(culprit.Tid.load()) + ", " + blamed + " of process ";
    bool named = false;
    const auto verdictUntil = Clock::now() + std::chrono::seconds(90);
    while (!named && Clock::now() < verdictUntil && Monitor.Running()) {
        culprit.Spin();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        neighbours.Look();
        named = Monitor.Output().find(ownBlamed) != std::string::npos;
    }
    const std::string output = Monitor.Output();
    std::string othersNamed;
    std::string strangersNamed;
    const std::regex anyBlamed("tid ([0-9]+), " + blamed + " of process ");
    for (auto at = std::sregex_iterator(output.begin(), output.end(), anyBlamed); at != std::sregex_iterator(); ++at) {
        const int tid = std::stoi((*at)[1]);
        if (tid != culprit.Tid.load()) {
            (neighbours.Seen(tid) ? othersNamed : strangersNamed) += " " + std::to_string(tid);
        }
    }
    EXPECT_EQ(strangersNamed, "") << "verdicts named a '" << CulpritName << "' that is neither this test's (tid "
                                  << culprit.Tid.load() << ") nor one seen of another process on processor "
                                  << culpritCpu << " (" << neighbours.Text() << "):\n" << output;
    if (!named && output.find("no capture: another program holds the kernel logger") != std::string::npos) {
        GTEST_SKIP() << "another program took the kernel logger:\n" << output;
    }
    if (!named && output.find(" xrun ") == std::string::npos) {
        GTEST_SKIP() << "no dropout happened on " << server.Name << ":\n" << output;
    }
    if (!named && !othersNamed.empty() && strangersNamed.empty()) {
        GTEST_SKIP() << "another process's real-time thread bound to processor " << culpritCpu
                     << " held the process thread off in this test's place (" << neighbours.Text()
                     << "), which the verdicts say:\n" << output;
    }
    ASSERT_TRUE(named) << "no verdict blamed the culprit (tid " << culprit.Tid.load() << "):\n" << output;

    // The verdict line blames it as another thread, named from /proc.
    std::string verdict;
    fs::path report;  // the report whose verdict it is
    double afterXrun = -1;
    double analysis = -1;
    std::istringstream lines(output);
    const std::regex reportLine(" report (/[^:]*\\.txt): ");
    const std::regex timing("verdict ([0-9.]+) s after the first \\(analysis ([0-9.]+) s\\)");
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_search(line, match, reportLine)) {
            report = match[1].str();
        }
        if (std::regex_search(line, match, timing)) {
            afterXrun = std::stod(match[1]);
            analysis = std::stod(match[2]);
        }
        if (line.find(ownBlamed) != std::string::npos) {
            verdict = line;
            break;
        }
    }
    EXPECT_NE(verdict.find("cause: another thread"), std::string::npos) << verdict;
    // The report came --after the dropout, then the analysis: as the
    // monitor measured both (the slack is for its polling on a busy machine).
    EXPECT_GE(afterXrun, std::stod(After)) << output;
    EXPECT_LE(afterXrun, std::stod(After) + analysis + 10) << output;
    EXPECT_NE(verdict.find("SCHED_FIFO"), std::string::npos) << verdict;
    // How the dropout was found: jackd calls the xrun callback; PipeWire's
    // JACK layer does not for a late client, the monitor sees it itself.
    if (!server.PipeWire) {
        EXPECT_NE(output.find("xrun callback"), std::string::npos) << output;
    }
    EXPECT_TRUE(output.find("late cycle") != std::string::npos || output.find("frame jump") != std::string::npos)
        << output;

    // The report named, its side files beside it.
    fs::path names = report;
    names.replace_extension(".names");
    fs::path page = report;
    page.replace_extension(".html");
    EXPECT_EQ(report.parent_path(), bin / "MarlowenKestov");
    EXPECT_TRUE(fs::is_regular_file(report)) << report;
    EXPECT_TRUE(fs::is_regular_file(page)) << page;
    std::ifstream namesFile(names);
    std::stringstream namesText;
    namesText << namesFile.rdbuf();
    EXPECT_NE(namesText.str().find(blamed), std::string::npos) << names;

    // Ctrl-C ends the monitor cleanly, with a last report (after any that
    // a dropout had already asked for).
    const size_t before = Monitor.Output().size();
    EXPECT_EQ(Monitor.End(SIGINT, 120), 0) << Monitor.Output();
    EXPECT_NE(Monitor.Output().find(" report /", before), std::string::npos) << Monitor.Output();
}

INSTANTIATE_TEST_SUITE_P(Servers, MonitorOnServer,
                         ::testing::Values(ServerCase{"jackd", false}, ServerCase{"pipewire", true}),
                         [](const ::testing::TestParamInfo<ServerCase>& param) { return std::string(param.param.Name); });

}  // namespace
