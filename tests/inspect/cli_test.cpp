// The command line: its options, its exit statuses, where the output and the
// report's problems go.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "cli.h"
#include "support/report_text.h"
#include "scratch_folder.h"

namespace inspect {
namespace {

namespace fs = std::filesystem;

// Puts this file's prefix on the shared scratch folder, whose Path, Write and Read the tests below
// use for reports and outputs.
class Folder : public inspect_test::ScratchFolder {
public:
    Folder() : ScratchFolder("kestov-inspect-test-") {}
};

// What one run left behind. Status starts at -1 and gets its real value from RunWith.
struct Outcome {
    int Status = -1;
    std::string Out;
    std::string Err;
};

// Runs the whole program inside the test, with string streams in place of the three standard ones,
// so that a test can compare both outputs exactly. The input matters to a run that names "-" as
// its report; the others leave it empty.
Outcome RunWith(const std::vector<std::string>& arguments, const std::string& input = "")
{
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    Outcome run;
    run.Status = RunInspect(arguments, in, out, err);
    run.Out = out.str();
    run.Err = err.str();
    return run;
}

TEST(CommandLine, Options)
{
    CommandLine line;
    std::string error;
    // Values come in both forms, after a space and after an equals sign, and the report's path
    // comes last. The 0 for --top is a value in its own right and must not turn into the default
    // of 20.
    ASSERT_TRUE(ParseCommandLine({"--format", "json", "-o", "out.json", "--tolerance=12.5", "--top", "0", "--late=3",
                                  "r.txt"},
                                 line, error))
        << error;
    EXPECT_EQ(line.ReportPath, "r.txt");
    EXPECT_EQ(line.Form, OutputForm::Json);
    EXPECT_EQ(line.OutputPath, "out.json");
    EXPECT_EQ(line.TolerancePercent, 12.5);
    EXPECT_EQ(line.TopDrivers, 0u);
    EXPECT_TRUE(line.LateGiven);
    EXPECT_EQ(line.LatePeriods, 3u);

    CommandLine defaults;
    // After "--" a leading dash no longer marks an option, so this name is taken as the report's
    // path. The options left out keep the defaults checked below.
    ASSERT_TRUE(ParseCommandLine({"-f", "html", "--", "-odd-name.txt"}, defaults, error)) << error;
    EXPECT_EQ(defaults.ReportPath, "-odd-name.txt");
    EXPECT_EQ(defaults.Form, OutputForm::Html);
    EXPECT_EQ(defaults.TolerancePercent, 10);
    EXPECT_EQ(defaults.TopDrivers, 20u);
    EXPECT_FALSE(defaults.LateGiven);
}

TEST(CommandLine, MistakesAreNamed)
{
    // Error is the bare message. The loop adds the program's name before it and the usage after it
    // when it checks the whole run.
    struct Case {
        std::vector<std::string> Arguments;
        const char* Error;
    };
    // Each row breaks one rule. The "-5" is taken as the value of --tolerance and refused for its
    // range, not as an unknown option; "--late=" has a value, an empty one, and so fails as a
    // count, while a closing "--format" has none at all.
    const Case cases[] = {
        {{}, "no report given"},
        {{"a.txt", "b.txt"}, "more than one report given: a.txt, b.txt"},
        {{"--colour", "a.txt"}, "unknown option --colour"},
        {{"a.txt", "--format"}, "option --format needs a value"},
        {{"--format", "xml", "a.txt"}, "unknown format \"xml\": text, json or html"},
        {{"--tolerance", "-5", "a.txt"}, "the tolerance is a percentage, 0 or more: \"-5\""},
        {{"-t", "ten", "a.txt"}, "the tolerance is a percentage, 0 or more: \"ten\""},
        {{"--top", "2.5", "a.txt"}, "--top takes a count, 0 or more: \"2.5\""},
        {{"--late=", "a.txt"}, "--late takes a count, 0 or more: \"\""},
    };
    for (const Case& c : cases) {
        CommandLine line;
        std::string error;
        EXPECT_FALSE(ParseCommandLine(c.Arguments, line, error)) << c.Error;
        EXPECT_EQ(error, c.Error);
        // The same arguments go through the whole program, which must end with NothingDone and
        // write to the error stream alone.
        const Outcome run = RunWith(c.Arguments);
        EXPECT_EQ(run.Status, NothingDone) << c.Error;
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means that the text begins this way. The rest of the usage is left open.
        EXPECT_EQ(run.Err.rfind(std::string("kestov-inspect: ") + c.Error + "\nUsage: kestov-inspect", 0), 0u) << run.Err;
        EXPECT_TRUE(run.Out.empty());
    }
}

TEST(CommandLine, Help)
{
    // Usage that was asked for is a success and goes to standard output; after a mistake it goes
    // to standard error.
    const Outcome run = RunWith({"--help"});
    EXPECT_EQ(run.Status, ReadCleanly);
    EXPECT_EQ(run.Out, UsageText());
    EXPECT_TRUE(run.Err.empty());
}

TEST(CommandLine, CleanReportToStandardOutput)
{
    Folder folder;
    const std::string path = folder.Write("session.txt", inspect_test::SessionReport());
    const Outcome run = RunWith({path});
    EXPECT_EQ(run.Status, ReadCleanly);
    // Only the first line is pinned, with the path as it was given and the counts of the session
    // report; the rest of the text may change without breaking this test.
    EXPECT_EQ(run.Out.rfind("Kestov report " + path + ": 103 lines, 6 periods\n", 0), 0u) << run.Out;
    EXPECT_TRUE(run.Err.empty()) << run.Err;
}

TEST(CommandLine, ProblemsGoToStandardErrorWithTheirLines)
{
    Folder folder;
    // Cut short after its first period, with a line out of form in it.
    const std::string report = inspect_test::Crlf(
        inspect_test::Header() +
        "10us: CSWITCH: tid=0x0001 ran for 10 us, yielded to tid=0x0002\n"
        "20us: CSWITCH: tid=0x0002 ran for 10 us\n"
        "\n\t*** VEXO Period was 400 ticks/400 us/0.40 ms\n"
        "\t*** ISR time this period was 0 us (0 percent of period):\n"
        "\t*** DPC time this period was 0 us (0 percent of period):\n"
        "\n"
        "VEXO_BUFFER_EDGE @ time 1400\n"
        "0us: Threads running: tid=0002\n");
    const std::string path = folder.Write("cut.txt", report);
    const Outcome run = RunWith({"--format", "json", path});
    EXPECT_EQ(run.Status, ReadWithProblems);
    EXPECT_EQ(run.Err, path +
                           ":10: not a line of the report's forms (not \"ran for <n> us, yielded to tid=0x<hex>\"): "
                           "\"20us: CSWITCH: tid=0x0002 ran for 10 us\"\n" +
                           path + ":17: the report is cut short: no footer after the last line\n");
    // A bad line and a missing footer do not cost the period that was read: the JSON still goes to
    // standard output and counts it.
    EXPECT_NE(run.Out.find("\"periods\": 1,"), std::string::npos) << run.Out;
}

TEST(CommandLine, OutputFileAndStandardInput)
{
    Folder folder;
    const std::string output = (folder.Path / "page.html").string();
    // The "-" stands for standard input, and with -o the page goes to the file, which leaves
    // standard output empty.
    const Outcome run = RunWith({"-f", "html", "-o", output, "-"}, inspect_test::SessionReport());
    EXPECT_EQ(run.Status, ReadCleanly) << run.Err;
    EXPECT_TRUE(run.Out.empty());
    const std::string page = folder.Read("page.html");
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.find("<code>(standard input)</code>"), std::string::npos);
}

TEST(CommandLine, WhatCannotBeReadOrWritten)
{
    Folder folder;
    // Why it cannot be read, in words.
    struct Unreadable {
        std::string Path;
        const char* Why;
    };
    // One path does not exist; the other does, but is the scratch folder itself. Each gets its own
    // reason in the message.
    for (const Unreadable& c : {Unreadable{(folder.Path / "none.txt").string(), "No such file or directory"},
                                Unreadable{folder.Path.string(), "it is a folder"}}) {
        const Outcome run = RunWith({c.Path});
        EXPECT_EQ(run.Status, NothingDone);
        // The whole error text is compared, so no usage may follow here, as it does after a
        // mistake in the arguments.
        EXPECT_EQ(run.Err, "kestov-inspect: cannot read " + c.Path + ": " + c.Why + "\n");
    }

    const std::string path = folder.Write("session.txt", inspect_test::SessionReport());
    // The parent folder is missing, so the file cannot be created. The report itself is readable,
    // which leaves the output as the only reason for NothingDone.
    const std::string unwritable = (folder.Path / "no-such-folder" / "out.txt").string();
    const Outcome run = RunWith({"-o", unwritable, path});
    EXPECT_EQ(run.Status, NothingDone);
    EXPECT_EQ(run.Err, "kestov-inspect: cannot write " + unwritable + "\n");
}

}  // namespace
}  // namespace inspect
