// The system's code where it meets the real Windows API (or Wine's): the
// processor clock from the registry, trace files that the platform refuses,
// and the report stream opened by wide path. Linked with the static core.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "analysis/report_stream.h"
#include "analysis/trace_log_manager.h"
#include "control/diagnostics.h"
#include "platform/platform.h"
#include "windows_files.h"

using namespace windows_test;

namespace {

const wchar_t ProcessorKey[] = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";

// The "~MHz" value of processor 0, set for a test and put back afterwards.
class ProcessorClockValue : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ProcessorKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &Key) !=
            ERROR_SUCCESS) {
            Key = nullptr;
            GTEST_SKIP() << "the processor key cannot be written here";
        }
        SavedSize = sizeof(Saved);
        HadValue = RegQueryValueExW(Key, L"~MHz", nullptr, &SavedType, Saved, &SavedSize) == ERROR_SUCCESS;
        SavedProcessorMHz = ProcessorMHzAtLoad;
    }

    void TearDown() override
    {
        if (Key == nullptr) {
            return;
        }
        if (HadValue) {
            RegSetValueExW(Key, L"~MHz", 0, SavedType, Saved, SavedSize);
        } else {
            RegDeleteValueW(Key, L"~MHz");
        }
        RegCloseKey(Key);
        ProcessorMHzAtLoad = SavedProcessorMHz;
    }

    void SetValue(DWORD type, const std::vector<BYTE>& data)
    {
        ASSERT_EQ(RegSetValueExW(Key, L"~MHz", 0, type, data.data(), static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
    }

    void RemoveValue()
    {
        const LONG status = RegDeleteValueW(Key, L"~MHz");
        ASSERT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND);
    }

    HKEY Key = nullptr;
    bool HadValue = false;
    DWORD SavedType = 0;
    BYTE Saved[64] = {};
    DWORD SavedSize = 0;
    ULONG SavedProcessorMHz = 0;
};

// The load step reads the clock rate through a 4-byte buffer, whatever the
// value's type; without a usable value the rate is 1, so that figures are
// raw ticks. A time prefix of a report without a recorded trace rate shows
// the rate at work: 3702 ticks after the buffer edge.
TEST_F(ProcessorClockValue, LoadReadsTheRateThatReportFiguresDivideBy)
{
    struct Case {
        const char* name;
        bool present;
        DWORD type;
        std::vector<BYTE> data;
        ULONG expectedMHz;
        const char* expectedPrefix;
    };
    const Case cases[] = {
        {"a DWORD", true, REG_DWORD, {0xD2, 0x04, 0x00, 0x00}, 1234, "3us: "},
        {"zero", true, REG_DWORD, {0x00, 0x00, 0x00, 0x00}, 1, "3702us: "},
        {"missing", false, REG_NONE, {}, 1, "3702us: "},
        {"four bytes of another type", true, REG_BINARY, {0xD2, 0x04, 0x00, 0x00}, 1234, "3us: "},
        {"longer than four bytes", true, REG_QWORD, {0xD2, 0x04, 0, 0, 0, 0, 0, 0}, 1, "3702us: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.present) {
            ASSERT_NO_FATAL_FAILURE(SetValue(c.type, c.data));
        } else {
            ASSERT_NO_FATAL_FAILURE(RemoveValue());
        }
        ProcessorMHzAtLoad = 0;  // as when the library is loaded
        AttachDiagnostics();
        EXPECT_EQ(ProcessorMHzAtLoad, c.expectedMHz);

        FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        ReportStream report(file);
        CTraceLogManager manager;
        AnalysisSettings settings;
        settings.Report.ReportFile = &report;
        settings.Report.ProcessorMHz = ProcessorMHzAtLoad;  // handed in by DiagnoseEngineAndReport
        settings.Report.TicksPerMicrosecond = 0;  // the trace recorded no rate
        settings.BufferEdgeTime = 10000;
        settings.DetailOutputEnabled = true;
        manager.SetSettings(settings);
        EVENT_TRACE event = {};
        event.Header.TimeStamp.QuadPart = 13702;
        manager.WriteTimePrefix(&event);
        report.Flush();
        std::rewind(file);
        char text[64] = {};
        const size_t got = std::fread(text, 1, sizeof(text) - 1, file);
        EXPECT_EQ(std::string(text, got), c.expectedPrefix);
    }
}

std::wstring TempFolder()
{
    wchar_t folder[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    std::wstring path(folder, length);
    if (!path.empty() && path.back() == L'\\') {
        path.pop_back();
    }
    return path;
}

// A scratch folder of the test's own under the user's temporary folder.
class ScratchFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        Folder = TempFolder() + L"\\kestov_platform_test_" + std::to_wstring(GetCurrentProcessId());
        ASSERT_TRUE(RemoveTree(Folder));
        ASSERT_TRUE(MakeFolders(Folder));
    }
    void TearDown() override { RemoveTree(Folder); }

    std::wstring Folder;
};

using TraceFileOpening = ScratchFolder;

// A trace file that cannot be read leaves no slot behind, and a report with
// no open file gets no text at all.
TEST_F(TraceFileOpening, RefusedFileLeavesNoSlotAndNoReport)
{
    struct Case {
        const char* name;
        bool create;
    };
    const Case cases[] = {{"missing", false}, {"not a trace file", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = Folder + L"\\KestovK7.etl";
        RemoveTree(path);
        if (c.create) {
            ASSERT_TRUE(WriteBytes(path, std::string(4096, '\0')));
        }
        CTraceLogManager manager;
        const HRESULT result = manager.OpenLogFile(path.c_str());
        if (!c.create) {
            EXPECT_EQ(result, E_INVALIDARG);
        } else {
            // The platform's own error, in HRESULT_FROM_WIN32 form; Wine
            // refuses every trace file with ERROR_ACCESS_DENIED.
            EXPECT_TRUE(FAILED(result));
            EXPECT_EQ(HRESULT_FACILITY(result), FACILITY_WIN32);
            if (UnderWine()) {
                EXPECT_EQ(result, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
            }
        }
        EXPECT_EQ(manager.GetFiles().LogFileCount, 0u);
        EXPECT_EQ(manager.GetFiles().LogFiles[0], nullptr);

        const std::wstring reportPath = Folder + L"\\report.txt";
        ReportStream* report = ReportStream::Open(reportPath.c_str());
        ASSERT_NE(report, nullptr);
        EXPECT_EQ(manager.ProcessLogFiles(report, ProcessorMHzAtLoad), S_OK);
        EXPECT_EQ(manager.CloseLogFiles(), S_OK);
        EXPECT_TRUE(report->Close());
        delete report;
        EXPECT_EQ(ReadBytes(reportPath), "");
    }
}

using ReportFileStream = ScratchFolder;

// The report is opened by its wide path, emptied if it exists, shared with
// other readers and writers while open, and gets exactly the bytes of the
// report writer: its CR LF line ends are not translated a second time.
TEST_F(ReportFileStream, OpensByWidePathSharedAndUntranslated)
{
    const std::wstring path = Folder + L"\\Kestov_\u00e9\u4e2d.txt";
    ASSERT_TRUE(WriteBytes(path, "an older report, longer than the new one\r\n"));

    ReportStream* report = ReportStream::Open(path.c_str());
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(ReadBytes(path), "") << "an existing file is emptied";
    EXPECT_TRUE(OpensShared(path));
    report->WriteNarrow("one\ntwo\n");
    EXPECT_TRUE(report->Close());
    delete report;

    EXPECT_EQ(ReadBytes(path), "one\r\ntwo\r\n");
    EXPECT_EQ(FolderEntries(Folder), std::vector<std::wstring>{L"Kestov_\u00e9\u4e2d.txt"})
        << "the file has the wide name, not a narrowed one";
}

// What the report may not be written into: a file that has a second link
// (someone else's file linked in), a device name. Neither is emptied.
TEST_F(ReportFileStream, SecondLinksAndDevicesAreRefused)
{
    const std::wstring linked = Folder + L"\\precious.txt";
    const std::wstring path = Folder + L"\\Kestov_1-1-2024__0-0-0__0x4.txt";
    ASSERT_TRUE(WriteBytes(linked, "the owner's data\r\n"));
    ASSERT_NE(CreateHardLinkW(path.c_str(), linked.c_str(), nullptr), 0);
    EXPECT_EQ(OpenWideWriteStream(path.c_str()), nullptr) << "a file with a second link";
    EXPECT_EQ(ReadBytes(linked), "the owner's data\r\n");
    EXPECT_EQ(OpenWideWriteStream(L"NUL"), nullptr) << "a device";

    // The same checks tell a noted file from one with a second link.
    const std::wstring own = Folder + L"\\own.etl";
    ASSERT_TRUE(WriteBytes(own, "trace"));
    OwnFileIdentity noted {};
    ASSERT_TRUE(NoteOwnFile(own.c_str(), &noted));
    EXPECT_TRUE(IsNotedOwnFile(own.c_str(), noted));
    EXPECT_FALSE(IsNotedOwnFile(linked.c_str(), noted));
    ASSERT_NE(CreateHardLinkW((Folder + L"\\second.etl").c_str(), own.c_str(), nullptr), 0);
    EXPECT_FALSE(DeleteNotedOwnFile(own.c_str(), noted));
    ASSERT_NE(DeleteFileW((Folder + L"\\second.etl").c_str()), 0);
    EXPECT_TRUE(DeleteNotedOwnFile(own.c_str(), noted));
    EXPECT_FALSE(IsFile(own));
}

TEST_F(ReportFileStream, MissingFolderGivesNoStream)
{
    const std::wstring path = Folder + L"\\MarlowenKestov\\Kestov_1-1-2024__0-0-0__0x4.txt";
    EXPECT_EQ(ReportStream::Open(path.c_str()), nullptr);
    EXPECT_EQ(OpenWideWriteStream(path.c_str()), nullptr);
}

}  // namespace
