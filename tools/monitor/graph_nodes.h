// What the server's registry says of the graph's nodes and their clients:
// enough to name a late node by application and process.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

namespace monitor {

using Properties = std::map<std::string, std::string>;

struct NodeFacts {
    uint32_t Id = 0;
    bool Known = false;        // the registry listed it
    std::string Name;          // node.name
    std::string Application;   // application.name of the node, else of its client
    int Pid = 0;               // 0 unknown
    // Where the pid comes from: the server's view of the client's socket
    // ("pipewire.sec.pid"), what the client says of itself
    // ("application.process.id"), or the server's own (a node of the
    // server's, such as its drivers).
    const char* PidSource = "";
};

class GraphNodes {
public:
    void SetNode(uint32_t id, const Properties& properties);
    void SetClient(uint32_t id, const Properties& properties);
    void SetServerPid(int pid) { ServerPid = pid; }
    void Remove(uint32_t id);

    NodeFacts Facts(uint32_t node) const;

private:
    std::unordered_map<uint32_t, Properties> Nodes;
    std::unordered_map<uint32_t, Properties> Clients;
    int ServerPid = 0;
};

// "node 'Dummy-Driver' (id 16, pipewire, pid 4321)", the parts that are known.
std::string DescribeNode(const NodeFacts& facts);

}  // namespace monitor
