// A host's whole life with the library, through the exported functions of
// the shared object loaded by path.
#include <chrono>
#include <ctime>
#include <regex>

#include "support/child_process.h"
#include "support/host_fixture.h"
#include "support/logger_held_elsewhere.h"

namespace {

// Written with plain line feeds; the expected text goes through Crlf as a whole before it is
// compared.
const std::string Rule = "\n\n" + std::string(80, '-') + "\n";

// The files are named in the order given, which the report test sets as the K file before the U
// file.
std::string Header(const std::vector<std::string>& traceFiles)
{
    std::string text = "\n**** Kestov Log File ***\n\n";
    for (const std::string& file : traceFiles) {
        text += "Processing events from : " + file + "\n";
    }
    return text + Rule;
}

// The arguments stand in the order in which the report prints them. They are all int, so a swapped
// pair would compile and only show as a mismatch.
std::string Footer(int buffers, int events, int lost, int thread, int interrupt, int markers, int unknown)
{
    return Rule + "Processed " + std::to_string(buffers) + " buffers, " + std::to_string(events) + " events.\n" +
           "A total of " + std::to_string(lost) + " events were lost.\n" + "There were " + std::to_string(thread) +
           " thread events, " + std::to_string(interrupt) + " ISR/DPC events, " + std::to_string(markers) +
           " Zent events.\n" + "There were " + std::to_string(unknown) + " unknown events.\n";
}

// The buffer count depends on how the facility cut its buffers; everything
// else of a report is exact.
int BufferCount(const std::string& report)
{
    // Returns -1 when the line is missing, which then fails the caller's check for at least 2
    // buffers.
    std::smatch match;
    if (!std::regex_search(report, match, std::regex("Processed (\\d+) buffers"))) {
        return -1;
    }
    return std::stoi(match[1]);
}

class CaptureLifecycle : public HostFixture {
protected:
    void SetUp() override
    {
        KSV_SKIP_WHILE_HELD_ELSEWHERE(ksv_support::KernelLoggerAndPrivateSession);
        HostFixture::SetUp();
    }
};

constexpr unsigned long long TenMHz = 10000000;  // 10 ticks a microsecond

// The wall clock's second as the report name reads it: time() reads a coarse
// clock, which can still show the last second a few milliseconds into the next.
std::time_t WallSecond()
{
    return static_cast<std::time_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Follows one capture from Start to its report and compares the whole text. The expected offsets
// restart at each edge: 2500 is 50us after the edge at 2000, and 4100 is 10us after the one at
// 4000.
TEST_F(CaptureLifecycle, ReportOfACaptureWithMarkers)
{
    ksv_test::SetTestClock(1000, TenMHz);
    // The report is named during Start, so its second lies between these two readings. Usually
    // they are equal; if the second changes, either name is accepted.
    const std::time_t before = WallSecond();
    Kestov.Start();
    const std::time_t after = WallSecond();
    // The first capture after loading takes the numbers 2 and 3, one for each trace file.
    EXPECT_EQ(TraceFiles(), (std::vector<std::string>{"KestovK2.etl", "KestovU3.etl"}));

    MarkAt(2000, 1, TenMHz);  // the first buffer edge: nothing written
    MarkAt(2500, 2, TenMHz);
    MarkAt(3000, 3, TenMHz);
    MarkAt(4000, 1, TenMHz);
    MarkAt(4100, 5, TenMHz);
    MarkAt(4200, 4, TenMHz);
    MarkAt(4300, 9, TenMHz);
    Kestov.Stop();
    Kestov.Log(2);  // stopped: not recorded
    Kestov.Diagnose();

    const std::vector<fs::path> reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    // Kestov_<month>-<day>-<year>__<hour>-<minute>-<second>__0x<pid>.txt, in UTC.
    bool named = false;
    for (std::time_t t = before; t <= after; ++t) {
        std::tm utc{};
        gmtime_r(&t, &utc);
        char name[128];
        // The parts are not padded with zeros, and tm counts months from 0 and years from 1900.
        std::snprintf(name, sizeof(name), "Kestov_%d-%d-%d__%d-%d-%d__0x%x.txt", utc.tm_mon + 1, utc.tm_mday,
                      utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<unsigned>(getpid()));
        named = named || reports[0].filename() == name;
    }
    EXPECT_TRUE(named) << reports[0];

    const std::string report = Read(reports[0]);
    // The count found in the report goes back into the expected footer, so only its lower bound is
    // really tested. The 9 events expected there are the seven markers and two more; the Log after
    // Stop adds none.
    const int buffers = BufferCount(report);
    EXPECT_GE(buffers, 2);
    const std::string expected = Crlf(
        Header({TracePath("KestovK2.etl"), TracePath("KestovU3.etl")}) +
        "50us: KSV_DIAG_EVENT_VSYNC\n"
        "100us: KSV_DIAG_EVENT_DECK_START\n"
        "\n\t*** VEXO Period was 2000 ticks/200 us/0.20 ms\n"
        "\t*** ISR time this period was 0 us (0 percent of period):\n"
        "\t*** DPC time this period was 0 us (0 percent of period):\n"
        "\n"
        "VEXO_BUFFER_EDGE @ time 4000\n"
        "0us: Threads running: \n"
        "10us: KSV_DIAG_EVENT_VEXO_ERROR\n"
        "20us: KSV_DIAG_EVENT_DECK_STOP\n"
        "30us: UNKNOWN ZENT KESTOV EVENT! 9\n" +
        Footer(buffers, 9, 0, 0, 0, 7, 0));
    EXPECT_EQ(report, expected);
    // Diagnose removes the trace files once the report is written.
    EXPECT_TRUE(TraceFiles().empty());

    // Idle again: a second Diagnose or Stop does nothing.
    Kestov.Diagnose();
    Kestov.Stop();
    EXPECT_EQ(Read(reports[0]), expected);
}

// Each capture uses up two numbers, so the second one gets 4 and 5 though the first is already
// finished. The count lives in the loaded library: unloading and loading it begins again at 2.
TEST_F(CaptureLifecycle, NumbersRunOnAcrossCapturesAndRestartWithTheLibrary)
{
    Kestov.Start();
    Kestov.Diagnose();
    Kestov.Start();
    EXPECT_EQ(TraceFiles(), (std::vector<std::string>{"KestovK4.etl", "KestovU5.etl"}));
    Kestov.Diagnose();
    Unload();
    Load();
    Kestov.Start();
    EXPECT_EQ(TraceFiles(), (std::vector<std::string>{"KestovK2.etl", "KestovU3.etl"}));
    Kestov.Diagnose();
}

TEST_F(CaptureLifecycle, WithoutTheReportFolderNothingStarts)
{
    // With the folder gone, the calls that follow Start must do nothing either, and none of them
    // may create the folder.
    fs::remove_all(ReportFolder);
    Kestov.Start();
    Kestov.Log(1);
    Kestov.Stop();
    Kestov.Diagnose();
    EXPECT_FALSE(fs::exists(ReportFolder));
    EXPECT_TRUE(TraceFiles().empty());
    // And the library still works once the folder is there.
    fs::create_directory(ReportFolder);
    Kestov.Start();
    EXPECT_EQ(TraceFiles().size(), 2u);
    Kestov.Diagnose();
    EXPECT_EQ(Reports().size(), 1u);
}

// The second Start ends the first capture without a report: its trace files go, and its report
// file, made by Start, stays behind empty.
TEST_F(CaptureLifecycle, StartWhileCapturingDiscardsTheFirstCapture)
{
    Kestov.Start();
    const std::vector<fs::path> first = Reports();
    ASSERT_EQ(first.size(), 1u);
    // The report name has a resolution of one second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    Kestov.Start();
    EXPECT_EQ(TraceFiles(), (std::vector<std::string>{"KestovK4.etl", "KestovU5.etl"}));
    ASSERT_EQ(Reports().size(), 2u);
    EXPECT_EQ(fs::file_size(first[0]), 0u);
    Kestov.Diagnose();
    EXPECT_EQ(fs::file_size(first[0]), 0u);
    // Reports() lists both files, so the first is told apart by its path.
    for (const fs::path& report : Reports()) {
        if (report != first[0]) {
            EXPECT_GT(fs::file_size(report), 0u);
        }
    }
}

TEST_F(CaptureLifecycle, TwoStartsInOneSecondShareTheReport)
{
    // Two starts may fall on either side of a change of second, so the test tries up to five times
    // and only judges a pair that fits in one second.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::time_t before = WallSecond();
        Kestov.Start();
        Kestov.Start();
        if (WallSecond() == before) {
            EXPECT_EQ(Reports().size(), 1u);
            Kestov.Diagnose();
            EXPECT_GT(fs::file_size(Reports()[0]), 0u);
            return;
        }
        // The capture is ended before its reports are removed, so the next attempt starts idle and
        // with an empty folder.
        Kestov.Diagnose();
        for (const fs::path& report : Reports()) {
            fs::remove(report);
        }
    }
    GTEST_SKIP() << "never managed two starts within one second";
}

TEST_F(CaptureLifecycle, UnloadWhileCapturingOrStoppedDeletesTheTraceFiles)
{
    // Both states must be cleaned up by unloading alone. Since Diagnose is never called, the
    // report stays at 0 bytes.
    for (bool stopFirst : {false, true}) {
        Kestov.Start();
        Kestov.Log(1);
        if (stopFirst) {
            Kestov.Stop();
        }
        ASSERT_EQ(TraceFiles().size(), 2u);
        Unload();
        EXPECT_TRUE(TraceFiles().empty());
        for (const fs::path& report : Reports()) {
            EXPECT_EQ(fs::file_size(report), 0u);
            // Removed so that the next round sees only its own report.
            fs::remove(report);
        }
        Load();
    }
}

TEST_F(CaptureLifecycle, KernelLoggerHeldElsewhereGivesAnEmptyReport)
{
    ksv_support::PipedChild holder({std::string(KESTOV_FIXTURE_DIR) + "/kernel_logger_holder", (Tmp / "held.etl").string()});
    // Waits until the child says it is ready; otherwise Start could come first and get the kernel
    // logger itself.
    ASSERT_EQ(holder.ReadLine(), "ready");

    Kestov.Start();
    Kestov.Log(1);
    Kestov.Diagnose();
    // Only the holder's own file is left. When the kernel logger cannot be had, the library keeps
    // no trace file of its own, not even the U one.
    EXPECT_EQ(TraceFiles(), std::vector<std::string>{"held.etl"});
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(fs::file_size(Reports()[0]), 0u);
}

// The period shows which rate was used: 2000 ticks are 500 us at 4 MHz. A registry value of 0 or
// none at all leads to one tick per microsecond, so 2000 us.
TEST_F(CaptureLifecycle, ClockRateFallsBackToTheRegistryValue)
{
    struct Case {
        bool present;
        DWORD mhz;
        const char* period;
    };
    // 2000 ticks between edges, with no rate recorded in the trace.
    const Case cases[] = {
        {true, 4, "\t*** VEXO Period was 2000 ticks/500 us/0.50 ms\n"},
        {true, 0, "\t*** VEXO Period was 2000 ticks/2000 us/2.00 ms\n"},
        {false, 0, "\t*** VEXO Period was 2000 ticks/2000 us/2.00 ms\n"},
    };
    for (const Case& c : cases) {
        // The registry value is changed while the library is unloaded, so each case meets a fresh
        // load with its value already in place.
        Unload();
        if (c.present) {
            ksv_test::SetRegistryMHz(c.mhz);
        } else {
            ksv_test::RemoveRegistryMHz();
        }
        Load();
        // A rate of 0 here and in both markers leaves the trace without one, which is what brings
        // the fallback into play.
        ksv_test::SetTestClock(1000, 0);
        Kestov.Start();
        MarkAt(2000, 1, 0);
        MarkAt(4000, 1, 0);
        Kestov.Diagnose();
        ASSERT_EQ(Reports().size(), 1u);
        const std::string report = Read(Reports()[0]);
        EXPECT_NE(report.find(Crlf(c.period)), std::string::npos) << c.mhz << "\n" << report;
        // The next case again expects exactly one report.
        fs::remove(Reports()[0]);
    }
}

}  // namespace
