// Which server the monitor joins: PipeWire's own client or JACK, as the
// command line asks (without either, it asks whether PipeWire answers).
#include <gtest/gtest.h>

#include "command_line.h"
#include "graph_start.h"

namespace {

struct ChoiceCase {
    const char* Name;
    std::vector<std::string> Arguments;
    bool Valid;
    bool PipeWire;  // ChoosePipeWire, where the options decide it alone
};

void PrintTo(const ChoiceCase& c, std::ostream* out)
{
    *out << c.Name;
}

class ServerChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ServerChoice, FollowsTheCommandLine)
{
    const ChoiceCase& c = GetParam();
    monitor::MonitorOptions options;
    std::string error;
    ASSERT_EQ(monitor::ParseMonitorOptions(c.Arguments, options, error), c.Valid) << error;
    if (!c.Valid) {
        EXPECT_FALSE(error.empty());
        return;
    }
    EXPECT_EQ(monitor::ChoosePipeWire(options), c.PipeWire);
}

INSTANTIATE_TEST_SUITE_P(
    Options, ServerChoice,
    ::testing::Values(ChoiceCase{"PipeWireAskedFor", {"--pipewire"}, true, true},
                      ChoiceCase{"JackAskedFor", {"--jack"}, true, false},
                      ChoiceCase{"ANamedJackServer", {"-s", "studio"}, true, false},
                      ChoiceCase{"PipeWireAndJackRefused", {"--pipewire", "--jack"}, false, false},
                      ChoiceCase{"PipeWireAndAJackServerRefused", {"-s", "studio", "--pipewire"}, false, false}),
    [](const ::testing::TestParamInfo<ChoiceCase>& param) { return std::string(param.param.Name); });

}  // namespace
