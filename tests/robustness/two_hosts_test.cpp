// Two hosts at once, each a process of its own: in one folder (TMP unset, so
// both write their trace files beside the same executable), and in separate
// PID namespaces, as a container's host beside another, both tracing the
// real kernel through tracefs. Neither may take, read, delete or switch off
// what the other records.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <regex>

#include "forked_host.h"
#include "robustness_fixture.h"
#include "thread_sanitizer.h"

namespace {

using namespace robust;

fs::path ExecutableFolder()
{
    return fs::read_symlink("/proc/self/exe").parent_path();
}

// The trace files in `folder`, by name.
std::vector<std::string> TraceFilesIn(const fs::path& folder)
{
    static const std::regex traceName("Kestov[KU][0-9]+\\.etl");
    std::vector<std::string> names;
    for (const fs::path& file : FilesIn(folder)) {
        if (std::regex_match(file.filename().string(), traceName)) {
            names.push_back(file.filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string Narrow(const WCHAR* path)
{
    std::string narrow;
    for (; *path != 0; ++path) {
        narrow.push_back(*path == '\\' ? '/' : static_cast<char>(*path));
    }
    return narrow;
}

void Mark(int markers)
{
    for (int i = 0; i < markers; ++i) {
        LogDiagnosticEvent(1);
    }
}

long ThreadEvents(const std::string& report)
{
    const size_t line = report.rfind(" thread events, ");
    const size_t at = line == std::string::npos ? line : report.rfind("There were ", line);
    return at == std::string::npos ? -1 : std::strtol(report.c_str() + at + std::strlen("There were "), nullptr, 10);
}

class TwoHosts : public HostInProcess {
protected:
    void SetUp() override
    {
#ifdef KSV_THREAD_SANITIZER
        GTEST_SKIP() << "ThreadSanitizer cannot start threads in the child of a multi-threaded fork";
#endif
        HostInProcess::SetUp();
    }
};

// Two instances of the same host with TMP unset: the second one's sessions
// never start (the first holds the kernel logger), and it must neither
// choose the first one's names nor read or delete its live files.
TEST_F(TwoHosts, InOneFolderNeitherTakesTheOthersTraceFiles)
{
    unsetenv("TMP");
    const fs::path folder = ExecutableFolder();
    ASSERT_TRUE(TraceFilesIn(folder).empty()) << "trace files left in " << folder;
    ForkedHost first([](ForkedHost& host) {
        StartEngineDiagnostics();
        Mark(20);
        host.Signal('s');
        if (host.Await() != 'g') {
            return 2;
        }
        Mark(20);
        StopEngineDiagnostics();
        DiagnoseEngineAndReport();
        return 0;
    }, false);
    ASSERT_EQ(first.Await(), 's') << "the first host did not start";
    const std::vector<std::string> firstFiles = TraceFilesIn(folder);
    EXPECT_EQ(firstFiles.size(), 2u);

    ForkedHost second([](ForkedHost&) {
        StartEngineDiagnostics();
        // Names of files that exist are not to be chosen.
        if (fs::exists(Narrow(KernelTracePath)) || fs::exists(Narrow(PrivateTracePath))) {
            return 3;
        }
        Mark(5);
        StopEngineDiagnostics();
        DiagnoseEngineAndReport();
        return 0;
    }, false);
    EXPECT_EQ(second.Finish(), 0) << "3: it chose the first host's names; -1: it hung";
    EXPECT_EQ(TraceFilesIn(folder), firstFiles) << "the second host touched the first one's files";

    first.Signal('g');
    EXPECT_EQ(first.Finish(), 0) << "-1: the first host hung";
    EXPECT_TRUE(TraceFilesIn(folder).empty());
    std::vector<long> markers;
    for (const ReportSummary& report : TakeReports()) {
        markers.push_back(report.Text.empty() ? -2 : report.Markers);
    }
    std::sort(markers.begin(), markers.end());
    // The second host's report is empty (nothing could record), the first
    // one's whole.
    EXPECT_EQ(markers, (std::vector<long>{-2, 40}));
    setenv("TMP", Tmp.c_str(), 1);
    ExpectCleanAfterwards("after two hosts in one folder");
}

// The tracefs instance of this process: the one whose lock it holds (from
// its open descriptors), else the one of its process id; empty when there
// is none.
std::string OwnInstance()
{
    for (const fs::path& fd : FilesIn("/proc/self/fd")) {
        std::error_code error;
        const std::string target = fs::read_symlink(fd, error).string();
        const size_t at = target.find("/instances/kestov-");
        if (!error && at != std::string::npos && target.size() > 11 &&
            target.compare(target.size() - 11, 11, "/tracing_on") == 0) {
            return target.substr(0, target.size() - 11);
        }
    }
    for (const char* tracefs : {"/sys/kernel/tracing", "/sys/kernel/debug/tracing"}) {
        const std::string byId = std::string(tracefs) + "/instances/kestov-" + std::to_string(getpid());
        if (fs::exists(byId)) {
            return byId;
        }
    }
    return std::string();
}

bool TracingOn(const std::string& instance)
{
    std::ifstream in(instance + "/tracing_on");
    std::string value;
    return std::getline(in, value) && value == "1";
}

bool MayTraceTheKernel()
{
    for (const char* tracefs : {"/sys/kernel/tracing", "/sys/kernel/debug/tracing"}) {
        if (access((std::string(tracefs) + "/instances").c_str(), W_OK | X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// A host of the machine (or of a container) captures the real kernel; a
// container's host starts, captures and ends meanwhile. Process ids mean
// nothing across the namespaces: the first host's pid does not exist in the
// second one's, or both are process 1.
TEST_F(TwoHosts, InSeparatePidNamespacesNeitherEndsTheOthersKernelCapture)
{
    if (geteuid() != 0 || !MayTraceTheKernel()) {
        GTEST_SKIP() << "needs root and tracefs to trace the kernel in two PID namespaces";
    }
    {
        ForkedHost probe([](ForkedHost&) { return 0; }, true);
        if (probe.Refused()) {
            GTEST_SKIP() << "this machine does not allow new PID namespaces (unshare -p)";
        }
        ASSERT_EQ(probe.Finish(), 0);
    }
    const struct {
        const char* What;
        bool FirstInOwnNamespaces;
    } cases[] = {
        {"a container's host beside a host of the machine", false},
        {"the hosts of two containers, both process 1", true},
    };
    const fs::path firstTmp = Tmp / "first";
    const fs::path secondTmp = Tmp / "second";
    fs::create_directory(firstTmp);
    fs::create_directory(secondTmp);
    for (const auto& c : cases) {
        setenv("TMP", firstTmp.c_str(), 1);
        ForkedHost first([](ForkedHost& host) {
            ksv_test::UseInjectedKernelSource(false);
            StartEngineDiagnostics();
            const std::string instance = OwnInstance();
            host.Signal(instance.empty() || !TracingOn(instance) ? 'f' : 's');
            if (host.Await() != 'g') {
                return 2;
            }
            // The other host came and went: this capture still records.
            const bool recording = TracingOn(instance);
            Mark(10);
            StopEngineDiagnostics();
            DiagnoseEngineAndReport();
            return recording ? 0 : 4;
        }, c.FirstInOwnNamespaces);
        ASSERT_TRUE(first.Started()) << c.What;
        ASSERT_EQ(first.Await(), 's') << c.What << ": the first host's kernel capture did not start";
        const std::time_t firstStart = std::time(nullptr);

        setenv("TMP", secondTmp.c_str(), 1);
        ForkedHost second([firstStart](ForkedHost&) {
            // A second later than the first host's start, so that the two
            // reports (both of process 1, perhaps) have names of their own.
            while (std::time(nullptr) <= firstStart) {
                usleep(10000);
            }
            ksv_test::UseInjectedKernelSource(false);
            StartEngineDiagnostics();
            const bool recording = !OwnInstance().empty();
            Mark(5);
            StopEngineDiagnostics();
            DiagnoseEngineAndReport();
            return recording ? 0 : 5;
        }, true);
        ASSERT_TRUE(second.Started()) << c.What;
        EXPECT_EQ(second.Finish(), 0) << c.What << ": 5: its kernel capture did not start; -1: it hung";
        first.Signal('g');
        EXPECT_EQ(first.Finish(), 0) << c.What << ": 4: the second host switched its tracing off; -1: it hung";

        std::vector<std::pair<long, bool>> reports;  // markers, kernel events
        for (const ReportSummary& report : TakeReports()) {
            reports.emplace_back(report.Markers, ThreadEvents(report.Text) > 0);
        }
        std::sort(reports.begin(), reports.end());
        EXPECT_EQ(reports, (std::vector<std::pair<long, bool>>{{5, true}, {10, true}})) << c.What;
    }
    setenv("TMP", Tmp.c_str(), 1);
    fs::remove_all(firstTmp);
    fs::remove_all(secondTmp);
    ExpectCleanAfterwards("after the hosts of two PID namespaces");
}

// Instances that a host in its own PID namespace finds at its start, named
// after a process id it cannot see (this test process's). One was left by a
// killed host: it goes, although tracing is on in it. The other belongs to a
// live host of a build that takes no lock (its lock is free, but a file of
// it is held open): it may not be removed, and nothing in it, such as
// tracing_on, may be switched off.
TEST_F(TwoHosts, AContainersStartRemovesOnlyStaleInstancesAndSwitchesNoneOff)
{
    if (geteuid() != 0 || !MayTraceTheKernel()) {
        GTEST_SKIP() << "needs root and tracefs to make tracefs instances";
    }
    std::string tracefs;
    for (const char* folder : {"/sys/kernel/tracing", "/sys/kernel/debug/tracing"}) {
        if (tracefs.empty() && access((std::string(folder) + "/instances").c_str(), W_OK | X_OK) == 0) {
            tracefs = folder;
        }
    }
    {
        ForkedHost probe([](ForkedHost&) { return 0; }, true);
        if (probe.Refused()) {
            GTEST_SKIP() << "this machine does not allow new PID namespaces (unshare -p)";
        }
        ASSERT_EQ(probe.Finish(), 0);
    }
    const struct {
        const char* What;
        bool HeldOpen;  // a file of the instance open, as a live host's readers keep it
    } cases[] = {
        {"left by a killed host, tracing on", false},
        {"of a live host that takes no lock", true},
    };
    for (const auto& c : cases) {
        // Named after a process id visible here, not in the container's
        // namespace. The "-<n>" form: never the name a start of this
        // process would take.
        const std::string instance = tracefs + "/instances/kestov-" + std::to_string(getpid()) + "-9";
        // tracefs is the machine's: any host that starts meanwhile sweeps an
        // instance whose lock is free, this one too, before its file is
        // open (the open then finds it gone, or going: ENOENT, ENODEV).
        // Made again then, a few times.
        int open = -1;
        for (int attempt = 0; attempt < 20 && open < 0; ++attempt) {
            if (mkdir(instance.c_str(), 0700) != 0) {
                ASSERT_EQ(errno, EEXIST) << c.What << ": " << std::strerror(errno);
                usleep(10000);  // another host's removal of it, under way
                continue;
            }
            open = ::open((instance + "/tracing_on").c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_TRUE(open >= 0 || errno == ENOENT || errno == ENODEV) << c.What << ": " << std::strerror(errno);
        }
        if (open < 0) {
            rmdir(instance.c_str());
            GTEST_SKIP() << c.What << ": other hosts' starts removed the planted instance 20 times";
        }
        std::ofstream(instance + "/tracing_on") << "1\n";
        if (!c.HeldOpen) {
            close(open);
        }
        ForkedHost container([](ForkedHost&) {
            ksv_test::UseInjectedKernelSource(false);
            StartEngineDiagnostics();
            Mark(5);
            StopEngineDiagnostics();
            DiagnoseEngineAndReport();
            return 0;
        }, true);
        ASSERT_TRUE(container.Started()) << c.What;
        EXPECT_EQ(container.Finish(), 0) << c.What << ": -1: it hung";
        TakeReports();
        if (c.HeldOpen) {
            EXPECT_TRUE(fs::exists(instance)) << c.What << ": removed";
            EXPECT_TRUE(TracingOn(instance)) << c.What << ": its tracing was switched off";
            close(open);
        } else {
            EXPECT_FALSE(fs::exists(instance)) << c.What << ": not removed";
        }
        rmdir(instance.c_str());
    }
    ExpectCleanAfterwards("after a container's start among others' instances");
}

}  // namespace
