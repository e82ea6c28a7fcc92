// kestov.dll as a Windows host uses it: loaded with LoadLibraryW from the
// host's folder, driven through its five exports, freed with FreeLibrary.
//
// Under Wine the event tracing facility is only partly there: StartTraceW,
// EnableTrace and ControlTraceW succeed without writing any trace file,
// RegisterTraceGuidsW never calls the provider back (so markers are not
// recorded) and OpenTraceW is refused. A capture therefore leaves its report
// empty there: these tests check the report's name and life, not its text;
// neither the marker lines nor microsecond figures (from the trace's PerfFreq
// or the registry's "~MHz") can be shown under Wine. The unit tests cover
// those from hand-built events.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "windows_files.h"

using namespace windows_test;

namespace {

// UTC seconds since 1601 of a SYSTEMTIME, and back.
ULONGLONG Seconds(const SYSTEMTIME& time)
{
    FILETIME file;
    SystemTimeToFileTime(&time, &file);
    ULARGE_INTEGER value;
    value.LowPart = file.dwLowDateTime;
    value.HighPart = file.dwHighDateTime;
    return value.QuadPart / 10000000ULL;
}

SYSTEMTIME FromSeconds(ULONGLONG seconds)
{
    ULARGE_INTEGER value;
    value.QuadPart = seconds * 10000000ULL;
    FILETIME file;
    file.dwLowDateTime = value.LowPart;
    file.dwHighDateTime = value.HighPart;
    SYSTEMTIME time;
    FileTimeToSystemTime(&file, &time);
    return time;
}

// Kestov_<month>-<day>-<year>__<hour>-<minute>-<second>__0x<pid>.txt: decimal
// without leading zeros, the process id in lower-case hexadecimal.
std::wstring ReportName(const SYSTEMTIME& time, DWORD processId)
{
    const char digits[] = "0123456789abcdef";
    std::string hex;
    do {
        hex.insert(hex.begin(), digits[processId % 16]);
        processId /= 16;
    } while (processId != 0);
    char name[128];
    std::snprintf(name, sizeof(name), "Kestov_%u-%u-%u__%u-%u-%u__0x%s.txt", time.wMonth, time.wDay, time.wYear,
                  time.wHour, time.wMinute, time.wSecond, hex.c_str());
    return Widen(name);
}

// The names a Start between `before` and `after` may give its report.
std::set<std::wstring> ReportNamesBetween(const SYSTEMTIME& before, const SYSTEMTIME& after)
{
    std::set<std::wstring> names;
    for (ULONGLONG second = Seconds(before); second <= Seconds(after); ++second) {
        names.insert(ReportName(FromSeconds(second), GetCurrentProcessId()));
    }
    return names;
}

void WaitForNextSecond()
{
    SYSTEMTIME start;
    GetSystemTime(&start);
    SYSTEMTIME now = start;
    while (now.wSecond == start.wSecond) {
        Sleep(20);
        GetSystemTime(&now);
    }
}

std::set<std::wstring> AsSet(const std::vector<std::wstring>& names)
{
    return std::set<std::wstring>(names.begin(), names.end());
}

template <typename T>
bool Bind(HMODULE module, const char* name, T& slot)
{
    slot = reinterpret_cast<T>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
    return slot != nullptr;
}

// kestov.dll beside this program, with a report folder of its own.
class KestovHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        HostFolder = ProgramFolder();
        ReportFolder = HostFolder + L"\\MarlowenKestov";
        ASSERT_TRUE(RemoveTree(ReportFolder));
        ASSERT_TRUE(MakeFolders(ReportFolder));
        TraceFilesBefore = TraceFiles();
        ASSERT_NO_FATAL_FAILURE(Load());
    }

    void TearDown() override
    {
        Unload();
        RemoveTree(ReportFolder);
    }

    void Load()
    {
        Module = LoadLibraryW((HostFolder + L"\\kestov.dll").c_str());
        ASSERT_NE(Module, nullptr) << "kestov.dll beside the test, error " << GetLastError();
        ASSERT_TRUE(Bind(Module, "StartEngineDiagnostics", Start) && Bind(Module, "StopEngineDiagnostics", Stop) &&
                    Bind(Module, "DiagnoseEngineAndReport", Diagnose) && Bind(Module, "LogDiagnosticEvent", Log) &&
                    Bind(Module, "SetThreadFriendlyName", Name));
    }

    void Unload()
    {
        if (Module != nullptr) {
            FreeLibrary(Module);
            Module = nullptr;
        }
    }

    std::wstring ReportPath(const std::wstring& name) const { return ReportFolder + L"\\" + name; }

    // Starts a capture and finds the one report file that it added, which
    // must carry the name of the UTC second of the Start and this process.
    void StartAndFindReport(std::wstring* path)
    {
        const std::set<std::wstring> earlier = AsSet(FolderEntries(ReportFolder));
        SYSTEMTIME before;
        SYSTEMTIME after;
        GetSystemTime(&before);
        Start();
        GetSystemTime(&after);
        std::vector<std::wstring> added;
        for (const std::wstring& name : FolderEntries(ReportFolder)) {
            if (earlier.count(name) == 0) {
                added.push_back(name);
            }
        }
        ASSERT_EQ(added.size(), 1u) << "one new report per Start";
        EXPECT_EQ(ReportNamesBetween(before, after).count(added[0]), 1u)
            << "unexpected report name: " << std::string(added[0].begin(), added[0].end());
        *path = ReportPath(added[0]);
    }

    // Trace files of Kestov's sessions in the folder that TMP names (else
    // beside the host), where they are made.
    std::set<std::wstring> TraceFiles() const
    {
        wchar_t folder[1024] = {};
        const DWORD length = GetEnvironmentVariableW(L"TMP", folder, 1024);
        const std::wstring where = length > 0 && length < 1024 && IsFolder(folder) ? folder : HostFolder;
        std::set<std::wstring> names = AsSet(FolderEntries(where, L"KestovK*.etl"));
        for (const std::wstring& name : FolderEntries(where, L"KestovU*.etl")) {
            names.insert(name);
        }
        return names;
    }

    std::wstring HostFolder;
    std::wstring ReportFolder;
    std::set<std::wstring> TraceFilesBefore;
    HMODULE Module = nullptr;
    void (*Start)() = nullptr;
    void (*Stop)() = nullptr;
    void (*Diagnose)() = nullptr;
    void (*Log)(int) = nullptr;
    void (*Name)(const char*) = nullptr;
};

TEST_F(KestovHost, CaptureKeepsItsReportFromStartToUnload)
{
    Name("Windows Host Test");
    std::wstring report;
    ASSERT_NO_FATAL_FAILURE(StartAndFindReport(&report));

    // Open while capturing, for others to read and write, and still empty.
    EXPECT_TRUE(OpensShared(report));
    EXPECT_FALSE(OpensExclusively(report));
    for (int code : {1, 2, 3, 1, 5, 4, 1, 9}) {
        Log(code);
    }
    Stop();
    EXPECT_EQ(ReadBytes(report), "") << "nothing is written before the analysis";
    EXPECT_FALSE(OpensExclusively(report)) << "Stop leaves the report open for the analysis";

    Diagnose();
    EXPECT_TRUE(OpensExclusively(report)) << "Diagnose closes the report";
    const std::string text = ReadBytes(report);
    if (UnderWine()) {
        EXPECT_EQ(text, "") << "no trace file can be replayed under Wine";
    } else if (!text.empty()) {
        EXPECT_EQ(text.rfind("\r\n**** Kestov Log File ***\r\n\r\nProcessing events from : ", 0), 0u);
        EXPECT_NE(text.find("\r\nA total of "), std::string::npos);
    }
    EXPECT_EQ(TraceFiles(), TraceFilesBefore) << "the trace files are deleted";

    Unload();
    EXPECT_TRUE(IsFile(report)) << "the report outlives the library";
}

TEST_F(KestovHost, StartWithoutReportFolderTakesNoEffect)
{
    ASSERT_TRUE(RemoveTree(ReportFolder));
    Start();
    EXPECT_FALSE(IsFolder(ReportFolder)) << "the report folder is never created";

    // Nothing runs: with the folder back, the calls of a capture make no file.
    ASSERT_TRUE(MakeFolders(ReportFolder));
    Log(1);
    Stop();
    Diagnose();
    EXPECT_TRUE(FolderEntries(ReportFolder).empty());

    // The folder alone decides: the next Start takes effect.
    std::wstring report;
    ASSERT_NO_FATAL_FAILURE(StartAndFindReport(&report));
    Diagnose();
    EXPECT_TRUE(OpensExclusively(report));
}

TEST_F(KestovHost, StartWhileCapturingKeepsTheFirstReportEmpty)
{
    std::wstring first;
    ASSERT_NO_FATAL_FAILURE(StartAndFindReport(&first));
    Log(1);
    WaitForNextSecond();  // a Start in the same second would reuse the name

    std::wstring second;
    ASSERT_NO_FATAL_FAILURE(StartAndFindReport(&second));
    EXPECT_TRUE(OpensExclusively(first)) << "the first capture is closed";
    EXPECT_EQ(ReadBytes(first), "") << "and discarded without analysis";
    EXPECT_FALSE(OpensExclusively(second)) << "the second capture runs";

    Diagnose();
    EXPECT_TRUE(OpensExclusively(second));
    EXPECT_EQ(FolderEntries(ReportFolder).size(), 2u);
    EXPECT_EQ(TraceFiles(), TraceFilesBefore);
}

// Unloading discards a capture that was never diagnosed: its report stays,
// empty and closed. Loading again starts afresh.
TEST_F(KestovHost, UnloadDiscardsAnUndiagnosedCapture)
{
    struct Case {
        const char* name;
        bool stopFirst;
    };
    const Case cases[] = {{"while capturing", false}, {"after Stop", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring report;
        ASSERT_NO_FATAL_FAILURE(StartAndFindReport(&report));
        Log(1);
        if (c.stopFirst) {
            Stop();
        }
        Unload();
        EXPECT_TRUE(IsFile(report));
        EXPECT_TRUE(OpensExclusively(report));
        EXPECT_EQ(ReadBytes(report), "");
        EXPECT_EQ(TraceFiles(), TraceFilesBefore);

        ASSERT_NO_FATAL_FAILURE(Load());
        Diagnose();  // a fresh library is idle: nothing to diagnose
        EXPECT_TRUE(OpensExclusively(report));
        ASSERT_TRUE(RemoveTree(ReportFolder));
        ASSERT_TRUE(MakeFolders(ReportFolder));
    }
}

// The tracing library binding, seen from a host process of its own for each
// case: binding_probe.exe and kestov.dll copied into a folder, fake
// ZentTrace.dll's beside them and in the system drive's "Program Files"
// folders, as each case places them.
enum class Place { BesideHost, ProgramFiles, ProgramFilesX86 };

struct Fake {
    Place place;
    const wchar_t* variant;  // a folder of zent\ beside this test
};

struct BindingCase {
    const char* name;
    std::vector<Fake> fakes;
    int loadedFake;     // index into fakes of the one that gets loaded; -1 none
    int isActiveCalls;  // what the loaded fake counted; -1 without one
};

class TracingLibraryBinding : public ::testing::Test {
protected:
    void SetUp() override
    {
        HostFolder = ProgramFolder();
        wchar_t system[MAX_PATH] = {};
        const UINT length = GetSystemDirectoryW(system, MAX_PATH);
        ASSERT_GE(length, 3u);
        const std::wstring drive(system, 3);
        Folders[Place::ProgramFiles] = drive + L"Program Files\\Common Files\\Zentharion";
        Folders[Place::ProgramFilesX86] = drive + L"Program Files (x86)\\Common Files\\Zentharion";
        for (const auto& folder : Folders) {
            // Never replace a tracing library that this test did not put there.
            if (IsFile(folder.second + L"\\ZentTrace.dll")) {
                GTEST_SKIP() << "a ZentTrace.dll is installed on this machine";
            }
            FolderExisted[folder.first] = IsFolder(folder.second);
        }
        Owned = true;
    }

    void TearDown() override { RemovePlacedFakes(); }

    // Removes the fakes from the "Program Files" folders, and the folders
    // that were made for them.
    void RemovePlacedFakes()
    {
        if (!Owned) {
            return;
        }
        for (const auto& folder : Folders) {
            DeleteFileW((folder.second + L"\\ZentTrace.dll").c_str());
            if (!FolderExisted[folder.first]) {
                RemoveDirectoryW(folder.second.c_str());
            }
        }
    }

    // Runs the probe in `folder` and returns its result lines as key/value.
    std::map<std::string, std::string> RunProbe(const std::wstring& folder)
    {
        std::map<std::string, std::string> result;
        const std::wstring probe = folder + L"\\binding_probe.exe";
        std::wstring commandLine = L"\"" + probe + L"\"";
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process = {};
        if (!CreateProcessW(probe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                            &startup, &process)) {
            ADD_FAILURE() << "cannot run the probe, error " << GetLastError();
            return result;
        }
        EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
        DWORD exitCode = 1;
        GetExitCodeProcess(process.hProcess, &exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        EXPECT_EQ(exitCode, 0u) << "the probe could not load kestov.dll";

        const std::string text = ReadBytes(folder + L"\\probe_result.txt");
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            end = end == std::string::npos ? text.size() : end;
            const std::string line = text.substr(start, end - start);
            const size_t equals = line.find('=');
            if (equals != std::string::npos) {
                result[line.substr(0, equals)] = line.substr(equals + 1);
            }
            start = end + 1;
        }
        return result;
    }

    static std::wstring FromUtf8(const std::string& text)
    {
        std::wstring wide(text.size(), L'\0');
        const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0],
                                              static_cast<int>(wide.size()));
        wide.resize(static_cast<size_t>(units > 0 ? units : 0));
        return wide;
    }

    static bool SamePath(const std::wstring& a, const std::wstring& b)
    {
        return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
    }

    std::wstring HostFolder;
    std::map<Place, std::wstring> Folders;
    std::map<Place, bool> FolderExisted;
    bool Owned = false;
};

TEST_F(TracingLibraryBinding, LoadsTheFirstCandidateFoundAndAsksItOnce)
{
    const wchar_t* const active = L"active";
    const wchar_t* const missingLast = L"missing_last";
    const BindingCase cases[] = {
        {"NowhereToBeFound", {}, -1, -1},
        {"OnTheStandardSearchPath", {{Place::BesideHost, active}}, 0, 1},
        {"OnlyInProgramFilesX86", {{Place::ProgramFilesX86, active}}, 0, 1},
        {"ProgramFilesBeforeProgramFilesX86", {{Place::ProgramFilesX86, active}, {Place::ProgramFiles, active}}, 1, 1},
        {"StandardSearchBeforeTheFolders", {{Place::ProgramFiles, active}, {Place::BesideHost, active}}, 1, 1},
        // All but the last entry point found: the library stays, unasked.
        {"LastEntryPointMissing", {{Place::ProgramFilesX86, missingLast}}, 0, 0},
    };
    const std::wstring cases_folder = HostFolder + L"\\binding";
    for (const BindingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring folder = cases_folder + L"\\" + Widen(c.name);
        ASSERT_TRUE(RemoveTree(folder));
        ASSERT_TRUE(MakeFolders(folder));
        ASSERT_TRUE(CopyFileW((HostFolder + L"\\binding_probe.exe").c_str(), (folder + L"\\binding_probe.exe").c_str(),
                              FALSE));
        ASSERT_TRUE(CopyFileW((HostFolder + L"\\kestov.dll").c_str(), (folder + L"\\kestov.dll").c_str(), FALSE));
        std::vector<std::wstring> placed;
        for (const Fake& fake : c.fakes) {
            const std::wstring target = fake.place == Place::BesideHost ? folder : Folders[fake.place];
            ASSERT_TRUE(MakeFolders(target));
            const std::wstring source = HostFolder + L"\\zent\\" + fake.variant + L"\\ZentTrace.dll";
            ASSERT_TRUE(CopyFileW(source.c_str(), (target + L"\\ZentTrace.dll").c_str(), FALSE))
                << "fake tracing library " << std::string(source.begin(), source.end());
            placed.push_back(target + L"\\ZentTrace.dll");
        }

        const std::map<std::string, std::string> result = RunProbe(folder);
        ASSERT_EQ(result.count("loaded"), 1u) << "the probe wrote no result";
        if (c.loadedFake < 0) {
            EXPECT_EQ(result.at("loaded"), "none");
        } else {
            const std::wstring loaded = FromUtf8(result.at("loaded"));
            EXPECT_TRUE(SamePath(loaded, placed[static_cast<size_t>(c.loadedFake)]))
                << "loaded " << result.at("loaded");
            EXPECT_EQ(result.at("loaded_after_unload"), "1") << "the tracing library is never unloaded";
        }
        EXPECT_EQ(result.at("is_active_calls"), std::to_string(c.isActiveCalls));

        RemovePlacedFakes();
        RemoveTree(folder);
    }
    RemoveTree(cases_folder);
}

}  // namespace
