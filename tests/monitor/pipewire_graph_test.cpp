// kestov-monitor as a native client of a headless PipeWire of the test's
// own, beside a node of the test's (a native filter in this process) that
// finishes late: either its process callback spins past the deadline, or a
// SCHED_FIFO culprit of the test's holds its data thread off its processor.
// The monitor's own node is not late (it runs in another process, on other
// processors); the monitor must still find each dropout, name the late node
// by node name, application and process, find its data thread, and in the
// report's verdict say what kept that thread from finishing.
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
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "data_thread.h"
#include "support/kernel_tracing.h"
#include "monitor/pipewire_test_node.h"
#include "proc_threads.h"
#include "support/child_process.h"
#include "support/culprit_thread.h"
#include "support/real_time_neighbours.h"

namespace fs = std::filesystem;
using ksv_support::ChildProcess;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* NodeName = "ksv-late-node";
constexpr const char* CulpritName = "ksv-culprit";
constexpr int Injections = 10;
// 1.5 periods of 5.3 ms: past the deadline, and done before the cycle after.
constexpr int64_t SpinNs = 8000000;
constexpr auto CulpritHold = std::chrono::milliseconds(20);

struct GraphCase {
    const char* Name;
    bool Culprit;  // else the node's own callback spins
};

// Named by its case in the test's name.
void PrintTo(const GraphCase& c, std::ostream* out)
{
    *out << c.Name;
}

size_t CountOf(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++count;
    }
    return count;
}

bool WaitFor(ChildProcess& process, const std::string& text, std::chrono::seconds limit)
{
    const auto until = Clock::now() + limit;
    while (Clock::now() < until && process.Running()) {
        if (process.Output().find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return process.Output().find(text) != std::string::npos;
}

// Pinned beside the node's data thread at a real-time priority above it;
// holds that processor on request.
class Culprit : public ksv_support::CulpritThread {
public:
    bool Start(int processor, int priority)
    {
        return CulpritThread::Start(CulpritName, processor, priority, CulpritHold, std::chrono::milliseconds(2));
    }
};

class MonitorOnPipeWireGraph : public ::testing::TestWithParam<GraphCase> {
protected:
    void SetUp() override
    {
        Folder = fs::temp_directory_path() / ("ksv-monitor-graph-" + std::to_string(getpid()));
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

TEST_P(MonitorOnPipeWireGraph, FindsAndNamesTheLateNodeOfAnotherProcess)
{
    const GraphCase graphCase = GetParam();
    if (ksv_support::FindProgram("pipewire").empty()) {
        GTEST_SKIP() << "PipeWire is not installed (Debian: pipewire, pipewire-bin, libspa-0.2-modules)";
    }
    // Finding and naming the late node need no kernel events; the verdict
    // on its data thread does.
    const bool kernelCapture =
        ksv_test::KernelTracingStatus() == ERROR_SUCCESS && kernel_test::KernelLoggerFree(true);
    if (CPU_COUNT(&Allowed) < 2) {
        GTEST_SKIP() << "one processor: the monitor must run beside the late node";
    }
    // The late node's processor is the last one that no other process's
    // real-time thread is bound to (another suite's culprit would hold the
    // data thread off too); the server and the monitor keep off it.
    std::string taken;
    const int lateCpu = ksv_support::ProcessorFreeOfRealTimeThreads(Allowed, taken);
    if (lateCpu < 0) {
        GTEST_SKIP() << "every processor has a real-time thread of another process bound to it: " << taken;
    }
    ksv_support::RealTimeNeighbours neighbours(lateCpu);
    cpu_set_t others = Allowed;
    CPU_CLR(lateCpu, &others);

    const fs::path runtime = Folder / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const std::vector<std::pair<std::string, std::string>> environment{{"KESTOV_KERNEL_SOURCE", ""},
                                                                       {"XDG_RUNTIME_DIR", runtime.string()},
                                                                       {"PIPEWIRE_RUNTIME_DIR", runtime.string()},
                                                                       {"PIPEWIRE_REMOTE", ""}};
    // This process's node joins the same server.
    for (const auto& [name, value] : environment) {
        value.empty() ? unsetenv(name.c_str()) : setenv(name.c_str(), value.c_str(), 1);
    }
    if (!Server.Start({"pipewire", "-c", KESTOV_MONITOR_TEST_SOURCE "/pipewire-headless.conf"}, environment, &others,
                      (Folder / "server.log").string())) {
        GTEST_SKIP() << "pipewire cannot be started";
    }
    const fs::path bin = Folder / "bin";
    fs::create_directories(bin);
    fs::copy_file(KESTOV_MONITOR_PATH, bin / "kestov-monitor");
    fs::create_symlink(KESTOV_LIBRARY_PATH, bin / "libkestov.so");
    bool connected = false;
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (!connected && Clock::now() < until && Server.Running()) {
        ASSERT_TRUE(Monitor.Start({(bin / "kestov-monitor").string(), "--pipewire", "--after", "1"}, environment,
                                  &others, (Folder / "monitor.log").string()));
        connected = WaitFor(Monitor, "kestov-monitor: PipeWire server", std::chrono::seconds(10));
        if (!connected) {
            Monitor.End(SIGKILL, 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    if (!connected) {
        GTEST_SKIP() << "PipeWire did not start or took no client: " << Server.Output() << Monitor.Output();
    }
    ASSERT_EQ(Monitor.Output().find("has no profiler"), std::string::npos) << Monitor.Output();

    ksv_support::PipeWireTestNode node;
    std::string error;
    ASSERT_TRUE(node.Start(NodeName, error)) << error;
    if (!node.WaitForCycles(10)) {
        GTEST_SKIP() << "the server did not schedule the test's node:\n" << Server.Output();
    }
    const int dataTid = node.DataTid();
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(lateCpu, &one);
    ASSERT_EQ(sched_setaffinity(dataTid, sizeof one, &one), 0) << "cannot pin the node's data thread";
    Culprit culprit;
    int culpritPriority = 0;
    if (graphCase.Culprit) {
        monitor::ThreadFacts facts;
        ASSERT_TRUE(monitor::LookUpThread(dataTid, facts));
        const bool realTime = facts.Policy == SCHED_FIFO || facts.Policy == SCHED_RR;
        if (realTime && facts.Priority >= 99) {
            GTEST_SKIP() << "the node's data thread runs at the highest priority: no culprit can hold it off";
        }
        culpritPriority = realTime ? facts.Priority + 1 : 10;
        if (!culprit.Start(lateCpu, culpritPriority)) {
            GTEST_SKIP() << "the culprit may not run at a real-time priority here";
        }
    }

    // The data thread found from /proc as the monitor finds it.
    const monitor::DataThread found = monitor::FindDataThread(getpid(), 48000.0 / 256, 0.5);
    EXPECT_TRUE(found.Found);
    EXPECT_EQ(found.Facts.Tid, dataTid) << found.How;

    // Normal cycles first; then one late activation at a time, each waited
    // for in the monitor's output.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string named = "node '" + std::string(NodeName) + "' (id " + std::to_string(node.NodeId()) +
                              ", ksv-graph-test, pid " + std::to_string(getpid()) + ")";
    int foundInjections = 0;
    for (int i = 0; i < Injections && Monitor.Running(); ++i) {
        const size_t before = CountOf(Monitor.Output(), " graph dropout ");
        const size_t namedBefore = CountOf(Monitor.Output(), named);
        graphCase.Culprit ? culprit.Hold() : node.SpinNextCycle(SpinNs);
        neighbours.Look();
        const auto waitUntil = Clock::now() + std::chrono::seconds(3);
        while (Clock::now() < waitUntil && CountOf(Monitor.Output(), " graph dropout ") == before) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string output = Monitor.Output();
        if (CountOf(output, " graph dropout ") > before) {
            ++foundInjections;
            EXPECT_GT(CountOf(output, named), namedBefore) << "the dropout does not name the node:\n" << output;
        }
    }
    EXPECT_GE(foundInjections, Injections - 1) << Monitor.Output();

    if (!kernelCapture) {
        GTEST_SKIP() << "the late node was found and named; its verdict needs kernel tracing, and another process "
                        "holds the kernel logger or the library's session, or this user may not trace";
    }

    // A report follows --after the dropouts; its verdict goes from the late
    // node to its data thread and what the kernel shows of it.
    const std::string dataThread = "its data thread tid " + std::to_string(dataTid);
    // The culprit through the chain: the data thread stood ready while it
    // ran on the processor both are pinned to.
    const std::string cause = graphCase.Culprit
                                  ? "'" + std::string(CulpritName) + "') ran on processor " + std::to_string(lateCpu)
                                  : "the node's own work";
    // Of a culprit, the verdict must name this test's own by its tid; one
    // that names another 'ksv-culprit' must name a real-time thread of
    // another process seen bound to the same processor meanwhile.
    const std::string held = "while tid " + std::to_string(culprit.Tid.load()) + " (SCHED_FIFO " +
                             std::to_string(culpritPriority) + ", '" + CulpritName + "') ran on processor " +
                             std::to_string(lateCpu);
    const std::regex anyCulprit("while tid ([0-9]+) \\(SCHED_[A-Z]+ [0-9]+, '" + std::string(CulpritName) + "'\\)");
    const auto verdictUntil = Clock::now() + std::chrono::seconds(60);
    std::string verdict;
    std::string othersNamed;
    std::string strangersNamed;
    while (verdict.empty() && Clock::now() < verdictUntil && Monitor.Running()) {
        neighbours.Look();
        othersNamed.clear();
        strangersNamed.clear();
        std::istringstream lines(Monitor.Output());
        for (std::string line; std::getline(lines, line);) {
            if (line.find("graph: ") == std::string::npos || line.find(named) == std::string::npos ||
                line.find(dataThread) == std::string::npos || line.find(cause) == std::string::npos) {
                continue;
            }
            std::smatch match;
            if (!graphCase.Culprit || line.find(held) != std::string::npos ||
                !std::regex_search(line, match, anyCulprit)) {
                verdict = line;
                break;
            }
            (neighbours.Seen(std::stoi(match[1])) ? othersNamed : strangersNamed) += "\n" + line;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(strangersNamed, "") << "verdicts named a '" << CulpritName << "' that is neither this test's (tid "
                                  << culprit.Tid.load() << ") nor one seen of another process on processor "
                                  << lateCpu << " (" << neighbours.Text() << ")";
    if (verdict.empty() && !othersNamed.empty() && strangersNamed.empty()) {
        GTEST_SKIP() << "another process's real-time thread bound to processor " << lateCpu
                     << " held the data thread off in this test's place (" << neighbours.Text()
                     << "), which the verdict says:" << othersNamed;
    }
    if (verdict.empty() && Monitor.Output().find("kernel events cover") == std::string::npos) {
        GTEST_SKIP() << "the late node was found and named; the monitor's captures got no kernel events (another "
                        "process took the kernel logger meanwhile):\n"
                     << Monitor.Output();
    }
    // A node that spins its own callback on a loaded machine may also stand
    // ready behind other programs' threads: then that, not its own work, is
    // the true verdict, and the case cannot be told here.
    if (verdict.empty() && !graphCase.Culprit &&
        Monitor.Output().find(dataThread + " stood ready ") != std::string::npos) {
        GTEST_SKIP() << "the machine's load held the node's data thread off its processor, which the verdict says:\n"
                     << Monitor.Output();
    }
    EXPECT_FALSE(verdict.empty()) << "no verdict went from " << named << " (culprit tid " << culprit.Tid.load() << ")" << " to " << dataThread << " and " << cause
                                  << ":\n" << Monitor.Output();
    std::printf("[ verdict  ] %s\n", verdict.c_str());  // for the log: what a user reads
    if (graphCase.Culprit) {
        EXPECT_NE(verdict.find(dataThread + " stood ready "), std::string::npos) << verdict;
        EXPECT_NE(verdict.find(held), std::string::npos) << "not \"" << held << "\" in " << verdict;
    }

    // Its own node was not late in those cycles: fewer (usually no) dropouts
    // of its own than of the graph.
    const std::string output = Monitor.Output();
    const size_t ownDropouts = CountOf(output, " xrun ");
    const size_t graphDropouts = CountOf(output, " graph dropout ");

    // Ctrl-C: a last report, and the counts per node.
    EXPECT_EQ(Monitor.End(SIGINT, 120), 0) << Monitor.Output();
    EXPECT_NE(Monitor.Output().find(named + " late in "), std::string::npos) << Monitor.Output();
    EXPECT_NE(Monitor.Output().find("reading the profiler took"), std::string::npos) << Monitor.Output();

    // Without real-time scheduling (a server with no way to grant it) the
    // monitor's own process thread waits behind every other thread of the
    // loaded machine, its own kernel reader's too, and runs late itself.
    if (ownDropouts >= graphDropouts &&
        output.find("could not give this client real-time scheduling") != std::string::npos) {
        GTEST_SKIP() << "the monitor's process thread is not real-time here and ran late itself (" << ownDropouts
                     << " dropouts of its own, " << graphDropouts << " of the graph):\n" << output;
    }
    EXPECT_LT(ownDropouts, graphDropouts) << output;
}

INSTANTIATE_TEST_SUITE_P(LateNodes, MonitorOnPipeWireGraph,
                         ::testing::Values(GraphCase{"SpinningCallback", false}, GraphCase{"HeldOffByCulprit", true}),
                         [](const ::testing::TestParamInfo<GraphCase>& param) { return std::string(param.param.Name); });

}  // namespace
