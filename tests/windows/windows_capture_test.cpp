// Captures with the machine's real event tracing facility: the NT Kernel
// Logger and the private session writing trace files, the replay of both
// through ProcessTrace, and what the sessions leave behind. Only a Windows
// machine can run them: under Wine, or without elevation, each test skips and
// says why.
//
// The sessions use the performance counter (ClientContext 1) and the replay
// keeps raw timestamps, so the report's ticks are QueryPerformanceCounter
// ticks: a marker's time lies between the counter read just before and just
// after LogDiagnosticEvent on the engine thread.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "windows_child_host.h"
#include "windows_files.h"
#include "windows_sessions.h"

using namespace windows_test;

namespace {

template <typename T>
bool Bind(HMODULE module, const char* name, T& slot)
{
    slot = reinterpret_cast<T>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
    return slot != nullptr;
}

LONGLONG Counter()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

LONGLONG CounterFrequency()
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart;
}

std::string Hex04(DWORD value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%04lx", static_cast<unsigned long>(value));
    return text;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The last component of a path, upper-cased, for comparing file names.
std::string FileNameOf(const std::string& path)
{
    std::string name = path.substr(path.find_last_of('\\') + 1);
    for (char& c : name) {
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    return name;
}

// A driver's file name: "<name>.sys", in any case.
bool EndsWithSys(const std::string& name)
{
    const std::string upper = FileNameOf(name);
    return upper.size() > 4 && upper.compare(upper.size() - 4, 4, ".SYS") == 0;
}

std::string Narrow(const std::wstring& text)
{
    std::string narrow;
    for (wchar_t unit : text) {
        narrow += unit < 256 ? static_cast<char>(unit) : '?';
    }
    return narrow;
}

// What a test reads out of a report.
struct ReportFacts {
    std::vector<std::string> TraceFiles;      // "Processing events from : " lines
    std::vector<ULONGLONG> EdgeTimes;         // "VEXO_BUFFER_EDGE @ time " values
    std::vector<ULONGLONG> PeriodTicks;       // the period lines, in order
    std::vector<double> PeriodMicroseconds;
    std::vector<double> PeriodMilliseconds;
    bool HasFooter = false;
    long ThreadEvents = -1;
    long InterruptEvents = -1;
    long DiagnosticEvents = -1;
};

ReportFacts ReadFacts(const std::vector<std::string>& lines)
{
    ReportFacts facts;
    const std::string from = "Processing events from : ";
    const std::string edge = "VEXO_BUFFER_EDGE @ time ";
    const std::string period = "\t*** VEXO Period was ";
    const std::string tally = "There were ";
    for (const std::string& line : lines) {
        if (StartsWith(line, from)) {
            facts.TraceFiles.push_back(line.substr(from.size()));
        } else if (StartsWith(line, edge)) {
            facts.EdgeTimes.push_back(std::strtoull(line.c_str() + edge.size(), nullptr, 10));
        } else if (StartsWith(line, period)) {
            // "%d ticks/%.0f us/%.02f ms"
            facts.PeriodTicks.push_back(std::strtoull(line.c_str() + period.size(), nullptr, 10));
            const size_t us = line.find(" ticks/");
            const size_t ms = line.find(" us/");
            facts.PeriodMicroseconds.push_back(us == std::string::npos ? -1 : std::strtod(line.c_str() + us + 7, nullptr));
            facts.PeriodMilliseconds.push_back(ms == std::string::npos ? -1 : std::strtod(line.c_str() + ms + 4, nullptr));
        } else if (StartsWith(line, tally) && line.find(" thread events, ") != std::string::npos) {
            // "There were %d thread events, %d ISR/DPC events, %d Zent events."
            facts.ThreadEvents = std::strtol(line.c_str() + tally.size(), nullptr, 10);
            const size_t isr = line.find(" thread events, ");
            const size_t zent = line.find(" ISR/DPC events, ");
            facts.InterruptEvents = std::strtol(line.c_str() + isr + 16, nullptr, 10);
            facts.DiagnosticEvents = zent == std::string::npos ? -1 : std::strtol(line.c_str() + zent + 17, nullptr, 10);
            facts.HasFooter = true;
        }
    }
    return facts;
}

// The frame of a report of two trace files, the kernel's first.
void ExpectWholeFrame(const std::string& text, const ReportFacts& facts, const SessionQuery& kernel,
                      const SessionQuery& priv)
{
    EXPECT_EQ(text.rfind("\r\n**** Kestov Log File ***\r\n\r\nProcessing events from : ", 0), 0u);
    const std::string rule = "\r\n\r\n" + std::string(80, '-') + "\r\n";
    EXPECT_NE(text.find(rule), std::string::npos) << "the header's rule";
    EXPECT_NE(text.find(rule + "Processed "), std::string::npos) << "the footer";
    ASSERT_EQ(facts.TraceFiles.size(), 2u);
    EXPECT_EQ(FileNameOf(facts.TraceFiles[0]), FileNameOf(Narrow(kernel.LogFile))) << "the kernel's file first";
    EXPECT_EQ(FileNameOf(facts.TraceFiles[1]), FileNameOf(Narrow(priv.LogFile)));
    EXPECT_TRUE(facts.HasFooter);
    EXPECT_EQ(text.size() >= 2 ? text.substr(text.size() - 2) : text, "\r\n");
}

// Neither session is left running and neither trace file is left behind.
void ExpectNothingLeft(const SessionQuery& kernel, const SessionQuery& priv)
{
    EXPECT_EQ(QuerySession(KernelSessionName).Status, static_cast<ULONG>(ERROR_WMI_INSTANCE_NOT_FOUND))
        << "the NT Kernel Logger still runs";
    EXPECT_EQ(QuerySession(PrivateSessionName).Status, static_cast<ULONG>(ERROR_WMI_INSTANCE_NOT_FOUND))
        << "the private session still runs";
    EXPECT_FALSE(IsFile(kernel.LogFile)) << Narrow(kernel.LogFile);
    EXPECT_FALSE(IsFile(priv.LogFile)) << Narrow(priv.LogFile);
}

// kestov.dll beside this program, loaded as a host loads it, with the report
// folder beside the program.
class RealCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string why = WhyNoRealCapture();
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        HostFolder = ProgramFolder();
        ReportFolder = HostFolder + L"\\MarlowenKestov";
        ASSERT_TRUE(RemoveTree(ReportFolder));
        ASSERT_TRUE(MakeFolders(ReportFolder));
        Module = LoadLibraryW((HostFolder + L"\\kestov.dll").c_str());
        ASSERT_NE(Module, nullptr) << "kestov.dll beside the test, error " << GetLastError();
        ASSERT_TRUE(Bind(Module, "StartEngineDiagnostics", Start) && Bind(Module, "StopEngineDiagnostics", Stop) &&
                    Bind(Module, "DiagnoseEngineAndReport", Diagnose) && Bind(Module, "LogDiagnosticEvent", Log) &&
                    Bind(Module, "SetThreadFriendlyName", Name));
    }

    void TearDown() override
    {
        if (Module != nullptr) {
            FreeLibrary(Module);  // stops a capture that a failed test left running
        }
        if (!ReportFolder.empty()) {
            RemoveTree(ReportFolder);
        }
    }

    // Starts the capture and finds both sessions running.
    void StartCapture(SessionQuery* kernel, SessionQuery* priv)
    {
        Start();
        *kernel = QuerySession(KernelSessionName);
        *priv = QuerySession(PrivateSessionName);
        ASSERT_EQ(kernel->Status, 0u) << "Start started no NT Kernel Logger";
        ASSERT_EQ(priv->Status, 0u) << "Start started no private session";
        EXPECT_TRUE(IsFile(kernel->LogFile)) << "kernel trace file " << Narrow(kernel->LogFile);
        EXPECT_TRUE(IsFile(priv->LogFile)) << "private trace file " << Narrow(priv->LogFile);
    }

    // The one report of the capture. A copy goes, under the test's name, to
    // the folder that KESTOV_REPORT_COPIES names, when it names one, for a
    // look at a real machine's report (the CI keeps it).
    std::string OnlyReport()
    {
        const std::vector<std::wstring> names = FolderEntries(ReportFolder);
        EXPECT_EQ(names.size(), 1u);
        const std::string text = names.empty() ? std::string() : ReadBytes(ReportFolder + L"\\" + names[0]);
        wchar_t copies[1024] = {};
        const DWORD length = GetEnvironmentVariableW(L"KESTOV_REPORT_COPIES", copies, 1024);
        if (length > 0 && length < 1024 && MakeFolders(copies)) {
            const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
            WriteBytes(std::wstring(copies) + L"\\" + Widen(test) + L".txt", text);
        }
        return text;
    }

    std::wstring HostFolder;
    std::wstring ReportFolder;
    HMODULE Module = nullptr;
    void (*Start)() = nullptr;
    void (*Stop)() = nullptr;
    void (*Diagnose)() = nullptr;
    void (*Log)(int) = nullptr;
    void (*Name)(const char*) = nullptr;
};

// The counter just before and just after each buffer edge of the engine.
struct EdgeWindow {
    LONGLONG Before;
    LONGLONG After;
};

TEST_F(RealCapture, ReportNamesTheHostsThreadsTheDriversAndItsPeriods)
{
    const int edges = 25;
    const DWORD sleepMs = 15;
    SessionQuery kernel;
    SessionQuery priv;
    ASSERT_NO_FATAL_FAILURE(StartCapture(&kernel, &priv));

    // The engine sleeps between its buffer edges, so the kernel switches it
    // out and back in each period; the control thread writes through to the
    // disk meanwhile, so that storage interrupts and DPCs of drivers run.
    std::vector<EdgeWindow> windows(edges);
    std::atomic<bool> engineDone{false};
    DWORD engineThreadId = 0;
    std::thread engine([&] {
        engineThreadId = GetCurrentThreadId();
        Name("Kestov Capture Engine");
        for (EdgeWindow& window : windows) {
            Sleep(sleepMs);
            window.Before = Counter();
            Log(1);
            window.After = Counter();
        }
        engineDone = true;
    });
    const std::wstring loadFile = HostFolder + L"\\capture_disk_load.bin";
    HANDLE disk = CreateFileW(loadFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_WRITE_THROUGH, nullptr);
    std::vector<char> block(64 * 1024, 'k');
    while (!engineDone) {
        DWORD written = 0;
        if (disk != INVALID_HANDLE_VALUE) {
            SetFilePointer(disk, 0, nullptr, FILE_BEGIN);
            WriteFile(disk, block.data(), static_cast<DWORD>(block.size()), &written, nullptr);
            FlushFileBuffers(disk);
        } else {
            Sleep(1);
        }
    }
    engine.join();
    if (disk != INVALID_HANDLE_VALUE) {
        CloseHandle(disk);
    }
    DeleteFileW(loadFile.c_str());

    Stop();
    Diagnose();
    ExpectNothingLeft(kernel, priv);

    const std::string text = OnlyReport();
    ASSERT_FALSE(text.empty()) << "the capture gave an empty report";
    const std::vector<std::string> lines = Lines(text);
    const ReportFacts facts = ReadFacts(lines);
    ExpectWholeFrame(text, facts, kernel, priv);
    EXPECT_EQ(facts.DiagnosticEvents, edges);
    EXPECT_GT(facts.ThreadEvents, 0);
    EXPECT_GT(facts.InterruptEvents, 0);

    // The first edge opens the first period; each later one closes one.
    ASSERT_EQ(facts.EdgeTimes.size(), static_cast<size_t>(edges - 1));
    ASSERT_EQ(facts.PeriodTicks.size(), static_cast<size_t>(edges - 1));
    const LONGLONG frequency = CounterFrequency();
    const LONGLONG slack = frequency / 1000;  // 1 ms
    for (size_t i = 1; i < static_cast<size_t>(edges); ++i) {
        SCOPED_TRACE("period " + std::to_string(i));
        const LONGLONG edge = static_cast<LONGLONG>(facts.EdgeTimes[i - 1]);
        EXPECT_GE(edge, windows[i].Before - slack) << "edge time before the host's LogDiagnosticEvent";
        EXPECT_LE(edge, windows[i].After + slack) << "edge time after the host's LogDiagnosticEvent";
        const double ticks = static_cast<double>(facts.PeriodTicks[i - 1]);
        EXPECT_GE(ticks, static_cast<double>(windows[i].Before - windows[i - 1].After - slack));
        EXPECT_LE(ticks, static_cast<double>(windows[i].After - windows[i - 1].Before + slack));
        if (i >= 2) {
            EXPECT_EQ(facts.PeriodTicks[i - 1], (facts.EdgeTimes[i - 1] - facts.EdgeTimes[i - 2]) & 0xFFFFFFFFull);
        }
        // Microseconds from the counter's own rate, which the trace records.
        EXPECT_NEAR(facts.PeriodMicroseconds[i - 1], ticks * 1e6 / static_cast<double>(frequency), 1.0);
        EXPECT_NEAR(facts.PeriodMilliseconds[i - 1], ticks * 1e3 / static_cast<double>(frequency), 0.01);
    }

    // The engine thread by its name, switched out and back in.
    const std::string engineName = "tid=0x" + Hex04(engineThreadId) + " (Kestov Capture Engine)";
    bool switchedOut = false;
    bool switchedIn = false;
    size_t interruptLines = 0;
    size_t driverLines = 0;
    for (const std::string& line : lines) {
        if (line.find("CSWITCH: " + engineName + " ran for ") != std::string::npos) {
            switchedOut = true;
        }
        if (line.find("CSWITCH: ") != std::string::npos && line.find("yielded to " + engineName) != std::string::npos) {
            switchedIn = true;
        }
        // "ISR: Duration=", "DPC: Duration=", "TIMERDPC: Duration="
        if (line.find("ISR: Duration=") != std::string::npos || line.find("DPC: Duration=") != std::string::npos) {
            ++interruptLines;
            const size_t driver = line.find(", Driver=");
            const size_t routine = line.find(", Routine=");
            if (driver != std::string::npos && routine != std::string::npos && routine > driver + 9 &&
                EndsWithSys(line.substr(driver + 9, routine - driver - 9))) {
                ++driverLines;
            }
        }
    }
    EXPECT_TRUE(switchedOut) << "no CSWITCH line has the engine thread switched out: " << engineName;
    EXPECT_TRUE(switchedIn) << "no CSWITCH line has the engine thread switched in: " << engineName;
    EXPECT_GT(interruptLines, 0u) << "no ISR or DPC line";
    EXPECT_GT(driverLines, 0u) << "none of the " << interruptLines << " ISR and DPC lines names a .sys driver";
    RecordProperty("interrupt_lines", static_cast<int>(interruptLines));
    RecordProperty("driver_lines", static_cast<int>(driverLines));
}

// The kernel logger is one per machine: a second host's capture starts no
// session, gets an empty report, and neither stops nor feeds the first.
TEST_F(RealCapture, SecondHostGetsAnEmptyReportAndLeavesTheFirstWhole)
{
    SessionQuery kernel;
    SessionQuery priv;
    ASSERT_NO_FATAL_FAILURE(StartCapture(&kernel, &priv));
    int logged = 0;
    for (int i = 0; i < 3; ++i, ++logged) {
        Sleep(10);
        Log(1);
    }

    const std::wstring folder = HostFolder + L"\\capture_cases\\second_host";
    ASSERT_TRUE(PrepareCaptureHost(HostFolder, folder));
    // Its markers, if they reached the first capture, would show as lines of
    // an unknown code.
    const HostRun run = RunCaptureHost(folder, L"1 77 1 1", nullptr);
    ASSERT_EQ(run.StartError, 0u) << "capture_host.exe did not start";
    EXPECT_TRUE(run.Finished);
    EXPECT_EQ(run.ExitCode, 0u);
    const std::vector<std::wstring> secondReports = FolderEntries(folder + L"\\MarlowenKestov");
    ASSERT_EQ(secondReports.size(), 1u) << "the second host made no report";
    EXPECT_EQ(ReadBytes(folder + L"\\MarlowenKestov\\" + secondReports[0]), "") << "the second host's report";
    EXPECT_TRUE(FolderEntries(folder, L"*.etl").empty()) << "the second host left trace files";

    const SessionQuery kernelAfter = QuerySession(KernelSessionName);
    const SessionQuery privAfter = QuerySession(PrivateSessionName);
    EXPECT_EQ(kernelAfter.Status, 0u) << "the second host stopped the first's kernel logger";
    EXPECT_EQ(kernelAfter.LogFile, kernel.LogFile);
    EXPECT_EQ(privAfter.Status, 0u) << "the second host stopped the first's private session";
    EXPECT_EQ(privAfter.LogFile, priv.LogFile);

    for (int i = 0; i < 3; ++i, ++logged) {
        Sleep(10);
        Log(1);
    }
    Stop();
    Diagnose();
    ExpectNothingLeft(kernel, priv);
    RemoveTree(HostFolder + L"\\capture_cases");

    const std::string text = OnlyReport();
    ASSERT_FALSE(text.empty()) << "the first capture gave an empty report";
    const ReportFacts facts = ReadFacts(Lines(text));
    ExpectWholeFrame(text, facts, kernel, priv);
    EXPECT_EQ(text.find("UNKNOWN ZENT KESTOV EVENT! 77"), std::string::npos)
        << "the second host's markers reached the first capture";
    EXPECT_EQ(facts.DiagnosticEvents, logged);
    EXPECT_EQ(facts.EdgeTimes.size(), static_cast<size_t>(logged - 1));
    EXPECT_GT(facts.ThreadEvents, 0);
}

// A host that may not control the kernel logger captures nothing: its report
// is made and stays empty, no session or trace file is left, and the host
// goes on as usual. An elevated test runs that host with its own token
// stripped of the administrators' and the performance log users' groups.
TEST(PlainUserCapture, GetsAnEmptyReportAndNoError)
{
    if (UnderWine()) {
        GTEST_SKIP() << "Wine's event tracing is a stub and lets every user start the kernel logger; "
                        "this test needs a Windows machine";
    }
    if (QuerySession(KernelSessionName).Status == ERROR_SUCCESS) {
        GTEST_SKIP() << "another controller holds the NT Kernel Logger";
    }
    HANDLE token = nullptr;
    if (Elevated()) {
        token = PlainUserToken();
        ASSERT_NE(token, nullptr) << "no restricted token, error " << GetLastError();
    } else if (InGroup(WinBuiltinAdministratorsSid) || InGroup(WinBuiltinPerfLoggingUsersSid)) {
        GTEST_SKIP() << "this user may control event tracing without elevation (Performance Log Users)";
    }

    const std::wstring hostFolder = ProgramFolder();
    const std::wstring folder = hostFolder + L"\\capture_cases\\plain_user";
    ASSERT_TRUE(PrepareCaptureHost(hostFolder, folder));
    const HostRun run = RunCaptureHost(folder, L"1 2 1 1", token);
    if (token != nullptr) {
        CloseHandle(token);
    }
    ASSERT_EQ(run.StartError, 0u) << "capture_host.exe did not start";
    EXPECT_TRUE(run.Finished);
    EXPECT_EQ(run.ExitCode, 0u) << "the host did not end normally";

    const std::vector<std::wstring> reports = FolderEntries(folder + L"\\MarlowenKestov");
    ASSERT_EQ(reports.size(), 1u) << "the host made no report (could it write its folder?)";
    EXPECT_EQ(ReadBytes(folder + L"\\MarlowenKestov\\" + reports[0]), "");
    EXPECT_TRUE(FolderEntries(folder, L"*.etl").empty()) << "trace files left behind";
    EXPECT_NE(QuerySession(KernelSessionName).Status, 0u) << "a kernel logger was left running";
    EXPECT_NE(QuerySession(PrivateSessionName).Status, 0u) << "a private session was left running";
    RemoveTree(hostFolder + L"\\capture_cases");
}

}  // namespace
