// The side file of thread names beside a report: its form, and the
// inspector's outputs naming the threads the report leaves bare.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli.h"
#include "support/report_text.h"
#include "thread_names_file.h"

namespace inspect {
namespace {

namespace fs = std::filesystem;

// Text is the whole content of a side file, Notes the id and text pairs expected back in the
// file's order. Empty Notes means nothing may be read from it.
struct ParseCase {
    const char* Name;
    std::string Text;
    std::vector<std::pair<uint32_t, std::string>> Notes;
};

// Ids are hexadecimal without a prefix: 494d is 18765. Nine digits would not fit a 32-bit id, so
// that line is skipped. The line with id 8 has no line end after it and must still be read.
const ParseCase ParseCases[] = {
    {"two threads", "Kestov thread names 1\n494d\ttid 18765, thread 'pipewire'\n1a\tx\n",
     {{0x494d, "tid 18765, thread 'pipewire'"}, {0x1a, "x"}}},
    {"line ends of CR LF", "Kestov thread names 1\r\nBEEF\tone\r\n", {{0xbeef, "one"}}},
    {"no title: not this file", "494d\tthread\n", {}},
    {"another version: not read", "Kestov thread names 2\n494d\tthread\n", {}},
    {"lines out of form are skipped",
     "Kestov thread names 1\nno tab\n12g4\tbad digit\n123456789\tnine digits\n\tno id\n7\t\n8\tkept",
     {{8, "kept"}}},
    {"bytes outside printable ASCII read as '?'", "Kestov thread names 1\n9\tna\x01me\xe9\n", {{9, "na?me?"}}},
    {"a long text is cut", "Kestov thread names 1\n5\t" + std::string(300, 'a') + "\n",
     {{5, std::string(ThreadNoteMaxText, 'a')}}},
};

class ThreadNamesParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ThreadNamesParse, ReadsTheNotes)
{
    // Pairs bring the comparison that EXPECT_EQ needs; the order and number of the notes count as
    // well as their content.
    std::vector<std::pair<uint32_t, std::string>> notes;
    for (const ThreadNote& note : ParseThreadNames(GetParam().Text)) {
        notes.emplace_back(note.Thread, note.Text);
    }
    EXPECT_EQ(notes, GetParam().Notes);
}

INSTANTIATE_TEST_SUITE_P(Files, ThreadNamesParse, ::testing::ValuesIn(ParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& param) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // rejects duplicates: "no title: not this file" becomes
                             // no_title__not_this_file. Names that differ only in punctuation
                             // would collide.
                             std::string name;
                             for (const char* c = param.param.Name; *c != 0; ++c) {
                                 // The cast matters where char is signed: std::isalnum is
                                 // undefined for negative values.
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });

TEST(ThreadNamesFile, IsWrittenAsItIsRead)
{
    // The second text holds a tab and a newline, the file's own separators. Written raw, the
    // newline would end the note early.
    const std::vector<ThreadNote> notes{{0x494d, "tid 18765, thread 'pipewire' of process pipewire (pid 18760)"},
                                        {0x12, "tab\there\nand line"}};
    const std::string text = FormatThreadNames(notes);
    EXPECT_EQ(text, "Kestov thread names 1\n"
                    "494d\ttid 18765, thread 'pipewire' of process pipewire (pid 18760)\n"
                    "12\ttab?here?and line\n");
    // The '?' stays on the way back: ids and count survive the round trip, the replaced characters
    // do not.
    const std::vector<ThreadNote> read = ParseThreadNames(text);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1].Text, "tab?here?and line");
    EXPECT_EQ(ThreadNamesPath("a/Kestov_1-2-2026__3-4-5__0x1a.txt"), "a/Kestov_1-2-2026__3-4-5__0x1a.names");
    EXPECT_EQ(ThreadNamesPath("report"), "report.names");
}

// Three periods of 400, 400 and 1200 us (1 tick a microsecond); in the
// third the thread 0001, which the host did not name, ran 1000 us. The
// engine's thread 0002 (Engine) runs at every edge and yields briefly in
// each normal period.
std::string LateReport()
{
    // No interrupt time in any period, so interrupts cannot take the blame from thread 0001.
    const std::string edge = "\t*** ISR time this period was 0 us (0 percent of period):\n"
                             "\t*** DPC time this period was 0 us (0 percent of period):\n\n";
    // Gives the engine a usual absence of 10 us, from 100 to 110, against which the 990 us of the
    // third period stand out.
    const std::string yield = "100us: CSWITCH: tid=0x0002 (Engine) ran for 100 us, yielded to tid=0x0000 (SYSTEM)\n"
                              "110us: CSWITCH: tid=0x0000 (SYSTEM) ran for 10 us, yielded to tid=0x0002 (Engine)\n";
    // A period's switch lines come before its length, and its edge line closes it. The edge stamps
    // must grow by the lengths: 1400, then 1800, then 3000.
    return inspect_test::Crlf(inspect_test::Header() + yield +
                              "\n\t*** VEXO Period was 400 ticks/400 us/0.40 ms\n" + edge +
                              "VEXO_BUFFER_EDGE @ time 1400\n0us: Threads running: tid=0002 (Engine)\n" + yield +
                              "\n\t*** VEXO Period was 400 ticks/400 us/0.40 ms\n" + edge +
                              "VEXO_BUFFER_EDGE @ time 1800\n0us: Threads running: tid=0002 (Engine)\n"
                              "0us: CSWITCH: tid=0x0002 (Engine) ran for 10 us, yielded to tid=0x0001\n"
                              "1000us: CSWITCH: tid=0x0001 ran for 1000 us, yielded to tid=0x0002 (Engine)\n"
                              "\n\t*** VEXO Period was 1200 ticks/1200 us/1.20 ms\n" + edge +
                              "VEXO_BUFFER_EDGE @ time 3000\n0us: Threads running: tid=0002 (Engine)\n" +
                              inspect_test::Footer());
}

// Returns standard output only; the exit status and the error text are dropped, so a failed run
// shows up as text the caller misses.
std::string InspectText(const std::string& path)
{
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    RunInspect({path}, in, out, err);
    return out.str();
}

TEST(ThreadNamesFile, NamesTheBareThreadsInTheInspectorsOutput)
{
    // The process id keeps test processes that run at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("kestov-names-test-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string report = (folder / "Kestov_1-1-2026__0-0-0__0x10.txt").string();
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // inspector opens it.
    std::ofstream(report, std::ios::binary) << LateReport();

    // Blamed, but bare.
    const std::string bare = InspectText(report);
    EXPECT_NE(bare.find("another thread"), std::string::npos) << bare;
    EXPECT_NE(bare.find("tid=0001"), std::string::npos) << bare;
    // The opening parenthesis is what a name would add after the id.
    EXPECT_EQ(bare.find("tid=0001 ("), std::string::npos) << bare;

    // Written only after the first run, so the same report is seen without and with its names. The
    // note for thread 2 is there to lose against the host's name.
    std::ofstream(folder / "Kestov_1-1-2026__0-0-0__0x10.names", std::ios::binary)
        << "Kestov thread names 1\n1\ttid 1, thread 'spin' of process host (pid 16), SCHED_FIFO 90\n2\tnot this\n";
    const std::string text = InspectText(report);
    EXPECT_NE(text.find("tid=0001 (tid 1, thread 'spin' of process host (pid 16), SCHED_FIFO 90)"), std::string::npos)
        << text;
    // The host's own name stands.
    EXPECT_NE(text.find("tid=0002 (Engine)"), std::string::npos) << text;
    EXPECT_EQ(text.find("not this"), std::string::npos) << text;
    // The checks above are EXPECTs, which do not leave the test, so the folder goes even when one
    // fails.
    fs::remove_all(folder);
}

}  // namespace
}  // namespace inspect
