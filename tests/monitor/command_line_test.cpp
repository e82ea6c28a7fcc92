// The monitor's command line: what each option sets, and what it refuses.
#include <gtest/gtest.h>

#include <jack/jack.h>

#include "command_line.h"

namespace {

// One command line and the options it should give. The fields after Valid are compared only when
// Valid is true; refused rows fill them with the defaults just to complete the initializer.
struct LineCase {
    const char* Name;
    std::vector<std::string> Arguments;
    bool Valid;
    std::string Server;
    double After;
    unsigned Keep;
    double Seconds;
    bool Html;
};

// The first row pins the defaults: server "", 3 seconds, 10 reports, no time limit, no HTML.
// Values on both sides of a limit appear where there is one: --keep 1 passes and 0 is refused,
// --after 0 passes and -1 is refused.
const LineCase Cases[] = {
    {"defaults", {}, true, "", 3, 10, 0, false},
    {"a named server and everything set", {"-s", "studio", "--after", "0.5", "--keep", "2", "--seconds", "60", "--html"},
     true, "studio", 0.5, 2, 60, true},
    {"values after equals signs", {"--server=pw", "--after=0", "--keep=1"}, true, "pw", 0, 1, 0, false},
    {"no reports kept is refused", {"--keep", "0"}, false, "", 3, 10, 0, false},
    {"a run of no seconds is refused", {"--seconds", "0"}, false, "", 3, 10, 0, false},
    {"a negative delay is refused", {"--after", "-1"}, false, "", 3, 10, 0, false},
    {"a delay that is not a number is refused", {"--after", "3s"}, false, "", 3, 10, 0, false},
    {"an empty server name is refused", {"-s", ""}, false, "", 3, 10, 0, false},
    {"an option without its value is refused", {"-s"}, false, "", 3, 10, 0, false},
    {"an unknown option is refused", {"--verbose"}, false, "", 3, 10, 0, false},
    {"the service's options", {"--wait", "--json", "--late", "2", "--max-size", "500M"}, true, "", 3, 10, 0, false},
    {"a late factor of one period is refused", {"--late", "1"}, false, "", 3, 10, 0, false},
    {"a size below a megabyte is refused", {"--max-size", "100K"}, false, "", 3, 10, 0, false},
    {"a size of an unknown unit is refused", {"--max-size", "5T"}, false, "", 3, 10, 0, false},
    {"--since without --history is refused", {"--since", "1h"}, false, "", 3, 10, 0, false},
    {"--history with --since", {"--history", "--since", "1h"}, true, "", 3, 10, 0, false},
};

class MonitorCommandLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(MonitorCommandLine, SetsOrRefuses)
{
    const LineCase& test = GetParam();
    monitor::MonitorOptions options;
    std::string error;
    // An assertion rather than an expectation: after a wrong verdict the fields below would mean
    // nothing. The parser's message is printed to show why a valid line was refused.
    ASSERT_EQ(monitor::ParseMonitorOptions(test.Arguments, options, error), test.Valid) << error;
    if (!test.Valid) {
        // A refusal has to come with a message, since that is all a user gets to see; the options
        // are not looked at after one.
        EXPECT_FALSE(error.empty());
        return;
    }
    EXPECT_EQ(options.Server, test.Server);
    EXPECT_EQ(options.AfterSeconds, test.After);
    EXPECT_EQ(options.Keep, test.Keep);
    EXPECT_EQ(options.Seconds, test.Seconds);
    EXPECT_EQ(options.Html, test.Html);
}

// Covers the options that LineCase has no columns for, which the table above checks only for being
// accepted or refused.
TEST(MonitorCommandLineValues, TheServicesOptionsSetTheirFields)
{
    monitor::MonitorOptions options;
    std::string error;
    ASSERT_TRUE(monitor::ParseMonitorOptions({"--wait", "--json", "--late=2.5", "--max-size", "2G"}, options, error));
    EXPECT_TRUE(options.Wait);
    EXPECT_TRUE(options.Json);
    EXPECT_DOUBLE_EQ(options.LateFactor, 2.5);
    // 2G is counted in powers of two: 2 << 30 is 2147483648 bytes. The ull suffix is needed, as
    // that value does not fit a 32-bit int.
    EXPECT_EQ(options.MaxBytes, 2ull << 30);
    // A second, unparsed object shows the defaults, untouched by the line parsed above.
    monitor::MonitorOptions defaults;
    EXPECT_DOUBLE_EQ(defaults.LateFactor, 1.5);
    EXPECT_EQ(defaults.MaxBytes, 0u);
}

INSTANTIATE_TEST_SUITE_P(Arguments, MonitorCommandLine, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<LineCase>& param) {
                             std::string name;
                             for (const char* c = param.param.Name; *c != 0; ++c) {
                                 // GoogleTest takes only letters, digits and underscores in these
                                 // names, so "a delay that is not a number is refused" gets
                                 // underscores for its spaces. Two cases must still differ after
                                 // this, because duplicate names are rejected. The cast is needed
                                 // because isalnum is undefined for a negative char.
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });


// JACK refuses a longer client name at the open, with a status that reads
// as if no server ran: the command line says what is wrong instead.
TEST(MonitorClientName, LongerThanJackAllowsIsRefused)
{
    const int limit = jack_client_name_size();  // with the terminator
    ASSERT_GT(limit, 1);
    monitor::MonitorOptions options;
    std::string error;
    // The longest name that fits: if the limit were 64 with the terminator, 63 bytes would pass
    // here and 64 would be refused below.
    EXPECT_TRUE(monitor::ParseMonitorOptions({"-n", std::string(static_cast<size_t>(limit) - 1, 'k')}, options, error))
        << error;
    const std::string tooLong(static_cast<size_t>(limit), 'k');
    EXPECT_FALSE(monitor::ParseMonitorOptions({"--name", tooLong}, options, error));
    // The message gives the limit without the terminator, so the user can count it against the
    // name as typed.
    EXPECT_EQ(error, "the client's name is longer than JACK allows (" + std::to_string(limit - 1) + " bytes): " +
                         std::to_string(limit) + " bytes");
}

}  // namespace
