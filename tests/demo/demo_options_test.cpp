// The demo host's options: each value reaches its own field, and what the
// host refuses is said in its words (--help and --version end the process
// and are checked by the man page, which the build fills with --help).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tools/demo_options.h"

namespace {

// One command line and its outcome. Expected counts only for accepted rows; refused rows leave it
// as {} because the test returns before reading it. Name becomes part of the test's name, so it
// must be unique and hold only letters, digits and underscores.
struct OptionCase {
    const char* Name;
    std::vector<std::string> Arguments;
    bool Accepted;
    std::string Said;  // on standard error
    DemoOptions Expected;
};

// Builds the expected options of an accepted row. All seven values are passed, so a row also pins
// the fields its command line leaves alone: "LastValueHolds" changes only the frames, to 128, and
// still expects 10 seconds and a rate of 48000.
DemoOptions With(double seconds, int frames, int rate, bool createFolder, bool realTime, double stopAfterError,
                 LoadKinds load)
{
    DemoOptions options;
    options.Seconds = seconds;
    options.Frames = frames;
    options.Rate = rate;
    options.CreateFolder = createFolder;
    options.RealTime = realTime;
    options.StopAfterError = stopAfterError;
    options.Load = load;
    return options;
}

// An unknown option and a known one without its value give the same message, so "--bogus" and a
// trailing "--frames" differ only in the quoted text.
std::string Incomplete(const std::string& option)
{
    return "demo_host: unknown or incomplete option '" + option + "' (see --help)\n";
}

// A stopAfterError of -1 is what stays when the option is not given. It cannot be asked for:
// "--stop-after-error -1" is refused, while 0 is accepted.
const OptionCase OptionCases[] = {
    {"Defaults", {}, true, "", With(10, 256, 48000, true, true, -1, {false, false, false})},
    {"EveryValue",
     {"--seconds", "2.5", "--frames", "64", "--rate", "44100", "--stop-after-error", "0.5", "--load", "net,cpu",
      "--no-realtime", "--no-create-folder"},
     true, "", With(2.5, 64, 44100, false, false, 0.5, {true, false, true})},
    {"StopRightAfterTheError", {"--stop-after-error", "0"}, true, "", With(10, 256, 48000, true, true, 0, {})},
    {"LastValueHolds", {"--frames", "32", "--frames", "128"}, true, "", With(10, 128, 48000, true, true, -1, {})},
    {"UnknownOption", {"--seconds", "1", "--bogus"}, false, Incomplete("--bogus"), {}},
    {"ValueMissing", {"--frames"}, false, Incomplete("--frames"), {}},
    {"ValueMissingAtTheEnd", {"--no-realtime", "--load"}, false, Incomplete("--load"), {}},
    {"InlineValueIsNoOption", {"--seconds=3"}, false, Incomplete("--seconds=3"), {}},
    {"UnknownLoad", {"--load", "cpu,gpu"}, false, "demo_host: --load takes cpu, disk and net, comma-separated\n", {}},
    {"EmptyLoad", {"--load", ""}, false, "demo_host: --load takes cpu, disk and net, comma-separated\n", {}},
    {"NegativeStop", {"--stop-after-error", "-1"}, false,
     "demo_host: --stop-after-error takes a number of seconds, 0 or more\n", {}},
    {"StopWithUnit", {"--stop-after-error", "1s"}, false,
     "demo_host: --stop-after-error takes a number of seconds, 0 or more\n", {}},
    {"StopNotANumber", {"--stop-after-error", "nan"}, false,
     "demo_host: --stop-after-error takes a number of seconds, 0 or more\n", {}},
    {"ZeroFrames", {"--frames", "0"}, false, "demo_host: --seconds, --frames and --rate must be positive\n", {}},
    {"NegativeRate", {"--rate", "-48000"}, false, "demo_host: --seconds, --frames and --rate must be positive\n", {}},
    // The value is taken as it stands, even when it looks like an option.
    {"OptionAsValue", {"--seconds", "--no-realtime"}, false,
     "demo_host: --seconds, --frames and --rate must be positive\n", {}},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages.
// Without it the parameter would be shown as raw bytes.
void PrintTo(const OptionCase& c, std::ostream* out)
{
    *out << c.Name;
}

class DemoOptionsParse : public ::testing::TestWithParam<OptionCase> {};

TEST_P(DemoOptionsParse, ReadsOrRefuses)
{
    const OptionCase& c = GetParam();
    // A copy, because argv needs writable characters and the table is const.
    std::vector<std::string> arguments = c.Arguments;
    arguments.insert(arguments.begin(), "demo_host");
    std::vector<char*> argv;
    // The pointers are taken only after "demo_host" has been inserted: the insertion moves the
    // strings, and a short string may keep its characters inside the object itself.
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    // As in main, argv ends with a null pointer that argc does not count: for {"--frames"} argc is
    // 2 and argv has three entries.
    argv.push_back(nullptr);

    DemoOptions options;
    testing::internal::CaptureStderr();
    const bool accepted = ParseOptions(static_cast<int>(arguments.size()), argv.data(), options);
    const std::string said = testing::internal::GetCapturedStderr();

    // On a mismatch the captured text is shown, as it would otherwise be lost with the capture.
    ASSERT_EQ(accepted, c.Accepted) << said;
    EXPECT_EQ(said, c.Said);
    if (!accepted) {
        return;
    }
    // The doubles are compared exactly, which works because values such as 2.5 and 0.5 have exact
    // binary forms.
    EXPECT_EQ(options.Seconds, c.Expected.Seconds);
    EXPECT_EQ(options.Frames, c.Expected.Frames);
    EXPECT_EQ(options.Rate, c.Expected.Rate);
    EXPECT_EQ(options.CreateFolder, c.Expected.CreateFolder);
    EXPECT_EQ(options.RealTime, c.Expected.RealTime);
    EXPECT_EQ(options.StopAfterError, c.Expected.StopAfterError);
    EXPECT_EQ(options.Load.Cpu, c.Expected.Load.Cpu);
    EXPECT_EQ(options.Load.Disk, c.Expected.Load.Disk);
    EXPECT_EQ(options.Load.Net, c.Expected.Load.Net);
}

INSTANTIATE_TEST_SUITE_P(CommandLines, DemoOptionsParse, ::testing::ValuesIn(OptionCases),
                         [](const ::testing::TestParamInfo<OptionCase>& param) { return param.param.Name; });

}  // namespace
