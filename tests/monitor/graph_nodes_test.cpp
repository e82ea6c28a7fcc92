// A late node named from the registry: the pid the server vouches for
// before the one a client gives itself; a node of the server's own is the
// server's.
#include <gtest/gtest.h>

#include "graph_nodes.h"

using monitor::GraphNodes;
using monitor::NodeFacts;

namespace {

// What the registry holds about a node and its client, and the pid, the source of that pid and the
// application name that should come out of it.
struct NamingCase {
    const char* Name;
    monitor::Properties Node;
    monitor::Properties Client;  // registered as client 7
    int Pid;
    const char* Source;
    const char* Application;
};

// Named by its case in the test's name.
void PrintTo(const NamingCase& c, std::ostream* out)
{
    *out << c.Name;
}

class NodeNaming : public ::testing::TestWithParam<NamingCase> {};

TEST_P(NodeNaming, TakesThePidAndApplicationFromTheRightPlace)
{
    const NamingCase& c = GetParam();
    GraphNodes nodes;
    // Set in every case, so that a pid of 900 in the wrong case would show that a client's node
    // was taken for the server's.
    nodes.SetServerPid(900);
    nodes.SetNode(40, c.Node);
    nodes.SetClient(7, c.Client);
    const NodeFacts facts = nodes.Facts(40);
    EXPECT_TRUE(facts.Known);
    EXPECT_EQ(facts.Pid, c.Pid);
    // PidSource is a C string: EXPECT_EQ would compare addresses, not the text.
    EXPECT_STREQ(facts.PidSource, c.Source);
    EXPECT_EQ(facts.Application, c.Application);
}

// The node's client.id of 7 leads to the client's properties. In the second case the pid, 55,
// comes from the client while the node's own application name, Player, wins over Other. In the
// last one "12; rm" is not read as 12, nor -3 taken as a pid: the result is 0 with no source, and
// not the server's 900.
INSTANTIATE_TEST_SUITE_P(
    Registry, NodeNaming,
    ::testing::Values(
        NamingCase{"ServersWordFirst",
                   {{"node.name", "out"}, {"client.id", "7"}, {"application.process.id", "13"}},
                   {{"pipewire.sec.pid", "4321"}, {"application.process.id", "13"}, {"application.name", "Browser"}},
                   4321, "pipewire.sec.pid", "Browser"},
        NamingCase{"ClientsWordWithoutTheServers",
                   {{"node.name", "out"}, {"client.id", "7"}, {"application.name", "Player"}},
                   {{"application.process.id", "55"}, {"application.name", "Other"}},
                   55, "application.process.id", "Player"},
        NamingCase{"NodeOfTheServer", {{"node.name", "Dummy-Driver"}}, {}, 900, "the server's", ""},
        NamingCase{"PidNotANumber",
                   {{"node.name", "out"}, {"client.id", "7"}},
                   {{"pipewire.sec.pid", "12; rm"}, {"application.process.id", "-3"}},
                   0, "", ""}),
    [](const ::testing::TestParamInfo<NamingCase>& param) { return std::string(param.param.Name); });

TEST(NodeNaming, DescribesWhatIsKnownAndKeepsControlBytesOffTheTerminal)
{
    GraphNodes nodes;
    nodes.SetNode(40, {{"node.name", "evil\x1b[2J"}, {"client.id", "7"}});
    nodes.SetClient(7, {{"pipewire.sec.pid", "4321"}, {"application.name", "Browser"}});
    // Only the escape byte becomes '?'; the printable "[2J" after it stays, harmless without it.
    EXPECT_EQ(monitor::DescribeNode(nodes.Facts(40)), "node 'evil?[2J' (id 40, Browser, pid 4321)");
    // An id that was never registered is still described, with '?' for its name and no application
    // or pid.
    EXPECT_EQ(monitor::DescribeNode(nodes.Facts(41)), "node '?' (id 41)");
    nodes.Remove(40);
    EXPECT_FALSE(nodes.Facts(40).Known);
}

}  // namespace
