// The text for the terminal, worked out by hand from the reports.
#include <gtest/gtest.h>

#include <sstream>

#include "support/report_text.h"
#include "text_output.h"

namespace inspect {
namespace {

std::string TextOf(const std::string& reportText, size_t top = 20, size_t late = 10, const char* name = "session.txt")
{
    const Report report = ReadReport(reportText);
    const Inspection inspection = Inspect(report, InspectOptions());
    OutputOptions options;
    options.ReportName = name;
    options.TopDrivers = top;
    options.LatePeriods = late;
    std::ostringstream out;
    WriteText(out, report, inspection, options);
    return out.str();
}

// Six periods of 1000, 1000, 1500, 1000, 1050 and 1250 us: the median is
// 1025 us, late is above 1127.5 us. Period 3 starts at 2000 us, 5 at 4500 us
// and 6 at 5550 us. Interrupt time of all periods: 70 + 82 + 475 + 88 + 325
// + 71 = 1111 us. Usual values are 95th percentiles over periods 1, 2 and 4.
const char* const SessionText =
    "Kestov report session.txt: 103 lines, 6 periods\n"
    // Each late period a cause of its own: of three as common, the one that
    // took the most time, Loader's 600 us in period 6.
    "1 of 3 late periods: another thread, tid=1234 (Loader), 0.6 ms\n"
    "\n"
    "Verdict\n"
    "  Periods        6, nominal 1025 us (the median)\n"
    "  Late           2, longer than 1128 us (nominal + 10 %)\n"
    "  Engine errors  1 period\n"
    "  Late periods   3 periods late or with an engine error\n"
    "  Kernel events  kernel events cover all 6 periods, 6.8 ms\n"
    // Switch lines in periods 1, 3, 4 and 6; Mixer is the thread switched
    // in last before the edges that close 1, 4 and 6, and is off its
    // processor at the one that closes 3.
    "  Engine thread  tid=0a2c (Mixer), named by the host, the thread switched in last before 3 of 4\n"
    "                 buffer edges\n"
    "  Worst          period 3 at 0.0020 s: 1500 us, 1.46 x nominal (line 45)\n"
    "  Clock          10.000 ticks/us\n"
    "  Lost events    0\n"
    "  Before first   2 lines before the first buffer edge\n"
    "  Unfinished     2 lines after the last buffer edge\n"
    "\n"
    // One mark a period: 3 and 6 late, 5 an engine error only.
    "Periods (! late, e engine error, - no kernel events, . on time)\n"
    "  ..!.e!\n"
    "\n"
    "Blame by driver: time above usual in the 3 late periods, then total\n"
    "  Kind      Driver        Periods  Total  Mean  p99  Max  Share %  Usual  Above  Excess\n"
    // ndis.sys: 20, 22, 420, 20, 25, 21; usual 22; above it in periods 3 and 5.
    "  ISR       ndis.sys            6    528    88  420  420     47.5     22      2     401\n"
    // audiodrv.sys: 50, 50, 55, 60, 300, 50; usual 60; above it in period 5.
    "  DPC       audiodrv.sys        6    565    94  300  300     50.9     60      1     240\n"
    "  TIMERDPC  0x00900000          1     10    10   10   10      0.9     10      0       0\n"
    "  TIMERDPC  storport.sys        1      8     8    8    8      0.7      8      0       0\n"
    "  times in us per period; usual: the 95th percentile per period over the periods that are not late;\n"
    "  above: late periods in which it took more than usual; excess: its time above usual in them\n"
    "\n"
    "Late periods: 3 (late or with an engine error)\n"
    // Mixer held its processor from 900 us in period 1 to 1400 us in
    // period 3: 110, 1000, 1400 us in periods 1 to 3, then 950 from 50 us
    // in period 4. Usual: 1000 on, 890 off (periods 1, 2 and 4). Period 3:
    // interrupts 387 us above usual, its run 400 above: the interrupts.
    "  period 3 at 0.0020 s (line 45): 1500 us, 475 us over nominal; cause: interrupts: ISRs and DPCs\n"
    "      took 0.47 ms, usual 0.09 ms; most above its usual ISR ndis.sys 0.42 ms, usual 0.02 ms\n"
    "    interrupts    475 us  usual 88 us, 31.7 % of the period\n"
    "    ISR ndis.sys  420 us  usual 22 us\n"
    "    engine thread tid=0a2c (Mixer): on its processor 1400 us (usual 1000 us), off it 100 us (usual\n"
    "      890 us)\n"
    // Mixer switched out at 1400 us and nothing switched in: the list
    // of the report says SYSTEM, the switch lines the idle thread alone.
    "    running at its closing edge: none but the idle thread\n"
    "  period 5 at 0.0045 s (line 74): 1050 us, engine error; cause: interrupts: ISRs and DPCs took 0.33\n"
    "      ms, usual 0.09 ms; most above its usual DPC audiodrv.sys 0.30 ms, usual 0.06 ms\n"
    "    interrupts        325 us  usual 88 us, 31.0 % of the period\n"
    "    DPC audiodrv.sys  300 us  usual 60 us\n"
    "    ISR ndis.sys       25 us  usual 22 us\n"
    "    engine thread tid=0a2c (Mixer): on its processor 1050 us (usual 1000 us), off it 0 us (usual 890\n"
    "      us)\n"
    "    running at its closing edge: tid=0a2c (Mixer)\n"
    "    markers: KSV_DIAG_EVENT_VEXO_ERROR at 700 us, UNKNOWN ZENT KESTOV EVENT! 9 at 710 us\n"
    // Mixer gave its processor to Loader at 100 us and had it back at 700.
    "  period 6 at 0.0056 s (line 87): 1250 us, 225 us over nominal; cause: another thread: tid=1234\n"
    "      (Loader) held the engine's processor 0.60 ms of the 0.60 ms the engine thread was off it,\n"
    "      against 0 us in a usual absence as long\n"
    "    interrupts                 71 us  usual 88 us, 5.7 % of the period\n"
    "    thread tid=1234 (Loader)  600 us  usual 0 us\n"
    "    no driver above its usual\n"
    "    engine thread tid=0a2c (Mixer): on its processor 650 us (usual 1000 us), off it 600 us (usual\n"
    "      890 us)\n"
    "    running at its closing edge: tid=0a2c (Mixer)\n"
    "\n"
    "Deck\n"
    "  State    Periods  Median us  Late  Late %  Engine errors  Interrupt %  p99 us  Max us\n"
    "  running        2       1150     1    50.0              1         18.3    1250    1250\n"
    "  stopped        3       1000     1    33.3              0         15.6    1500    1500\n"
    "  changed        1       1000     0     0.0              0          8.8    1000    1000\n";

TEST(TextOutput, SessionReport)
{
    EXPECT_EQ(TextOf(inspect_test::SessionReport()), SessionText);
}

TEST(TextOutput, LimitsOnDriversAndLatePeriods)
{
    const std::string text = TextOf(inspect_test::SessionReport(), 1, 1);
    // The columns fit the rows shown.
    EXPECT_NE(text.find("  ISR   ndis.sys        6    528    88  420  420     47.5     22      2     401\n"
                        "  ... and 3 more; --top 0 lists all\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("audiodrv.sys"), std::string::npos) << text;
    // The longest late period only: period 3.
    EXPECT_NE(text.find("  period 3 at"), std::string::npos) << text;
    EXPECT_EQ(text.find("  period 5 at"), std::string::npos) << text;
    EXPECT_EQ(text.find("  period 6 at"), std::string::npos) << text;
    EXPECT_NE(text.find("    running at its closing edge: none but the idle thread\n"
                        "  showing the 1 longest; --late 0 shows all\n"),
              std::string::npos)
        << text;
}

TEST(TextOutput, EmptyFile)
{
    EXPECT_EQ(TextOf("", 20, 10, "empty.txt"),
              "Kestov report empty.txt: 0 lines, 0 periods\n"
              "\n"
              "Verdict\n"
              "  Periods         0: no period summary in the report\n"
              "  Input problems  1, listed on standard error\n");
}

TEST(TextOutput, CutShortReportWithLostEvents)
{
    // One period of 400 us at 1 tick a microsecond, no footer; names in
    // the report's single-byte text come out in UTF-8.
    const std::string report = inspect_test::Crlf(
        inspect_test::Header() +
        "\n\t*** VEXO Period was 400 ticks/400 us/0.40 ms\n"
        "\t*** ISR time this period was 0 us (0 percent of period):\n"
        "\t*** DPC time this period was 40 us (10 percent of period):\n"
        "\t\t DPC: caf\xe9.sys -> 40 us\n"
        "\n"
        "VEXO_BUFFER_EDGE @ time 1400\n"
        "0us: Threads running: tid=0003 (M\xfcller)\n"
        "10us: KSV_DIAG_EVENT_VEXO_ERROR\n");
    EXPECT_EQ(TextOf(report, 20, 10, "cut.txt"),
              "Kestov report cut.txt: 17 lines, 1 period\n"
              "No late period and no engine error in 1 period\n"
              "\n"
              "Verdict\n"
              "  Periods         1, nominal 400 us (the median)\n"
              "  Late            0, longer than 440 us (nominal + 10 %)\n"
              "  Engine errors   0 periods\n"
              "  Late periods    0 periods late or with an engine error\n"
              "  Kernel events   kernel events cover the one period, 0.4 ms\n"
              "  Engine thread   tid=0003 (M\xc3\xbcller), named by the host\n"
              "  Worst           period 1 at 0.0000 s: 400 us, 1.00 x nominal (line 10)\n"
              "  Clock           1.000 ticks/us\n"
              "  Unfinished      1 line after the last buffer edge, with an engine error\n"
              "  Cut short       yes: the report has no complete footer\n"
              "  Input problems  1, listed on standard error\n"
              "\n"
              "Periods (! late, e engine error, - no kernel events, . on time)\n"
              "  .\n"
              "\n"
              "Blame by driver: time above usual in the 0 late periods, then total\n"
              "  Kind  Driver    Periods  Total  Mean  p99  Max  Share %  Usual  Above  Excess\n"
              "  DPC   caf\xc3\xa9.sys        1     40    40   40   40    100.0     40      0       0\n"
              "  times in us per period; usual: the 95th percentile per period over the periods that are not late;\n"
              "  above: late periods in which it took more than usual; excess: its time above usual in them\n"
              "\n"
              "Deck\n"
              "  State    Periods  Median us  Late  Late %  Engine errors  Interrupt %  p99 us  Max us\n"
              "  unknown        1        400     0     0.0              0         10.0     400     400\n"
              "  no deck start or stop marker in the report\n");
}

}  // namespace
}  // namespace inspect
