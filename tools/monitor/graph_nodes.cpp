/*
 * Keeps the properties of nodes and clients in two maps by id and works out, when asked, which
 * application and process a node belongs to. SetNode and SetClient replace an id's whole property
 * set, and Remove clears the id from both maps. Facts joins a node to its client at the moment of
 * the call, so the two may arrive in either order.
 */
#include "graph_nodes.h"

#include <cstdlib>

namespace monitor {

namespace {

// An empty value counts as absent, so callers go on to their next source. The pointer refers into
// the map and lasts only as long as that entry.
const std::string* Find(const Properties& properties, const char* key)
{
    const auto found = properties.find(key);
    return found != properties.end() && !found->second.empty() ? &found->second : nullptr;
}

// Returns 0 for unknown. Nine digits at most keep the value within an int, so atoi cannot
// overflow; any other character, as in "12a", rejects the whole text.
int PidOf(const Properties& properties, const char* key)
{
    const std::string* text = Find(properties, key);
    if (text == nullptr || text->size() > 9 || text->find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    return std::atoi(text->c_str());
}

// Names come from other programs and reach a terminal.
std::string Printable(std::string text)
{
    for (char& c : text) {
        // Without the cast, bytes of UTF-8 names from 0x80 up would be negative where char is
        // signed and would turn into '?'.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    return text;
}

}  // namespace

void GraphNodes::SetNode(uint32_t id, const Properties& properties)
{
    Nodes[id] = properties;
}

void GraphNodes::SetClient(uint32_t id, const Properties& properties)
{
    Clients[id] = properties;
}

void GraphNodes::Remove(uint32_t id)
{
    Nodes.erase(id);
    Clients.erase(id);
}

NodeFacts GraphNodes::Facts(uint32_t node) const
{
    NodeFacts facts;
    facts.Id = node;
    const auto found = Nodes.find(node);
    if (found == Nodes.end()) {
        return facts;
    }
    facts.Known = true;
    const Properties& properties = found->second;
    if (const std::string* name = Find(properties, "node.name")) {
        facts.Name = Printable(*name);
    }
    const Properties* client = nullptr;
    if (const std::string* clientId = Find(properties, "client.id")) {
        const auto owner = Clients.find(static_cast<uint32_t>(std::strtoul(clientId->c_str(), nullptr, 10)));
        client = owner != Clients.end() ? &owner->second : nullptr;
    }
    const std::string* application = Find(properties, "application.name");
    if (application == nullptr && client != nullptr) {
        application = Find(*client, "application.name");
    }
    if (application != nullptr) {
        facts.Application = Printable(*application);
    }
    // The server's word first: a client may say what it likes of itself.
    if (client != nullptr && (facts.Pid = PidOf(*client, "pipewire.sec.pid")) != 0) {
        facts.PidSource = "pipewire.sec.pid";
    } else if ((facts.Pid = PidOf(properties, "application.process.id")) != 0 ||
               (client != nullptr && (facts.Pid = PidOf(*client, "application.process.id")) != 0)) {
        facts.PidSource = "application.process.id";
    } else if (Find(properties, "client.id") == nullptr && ServerPid != 0) {
        // Reached only by a node without a client.id: one that names a client but gave no pid
        // stays at 0 and is not put down to the server.
        facts.Pid = ServerPid;
        facts.PidSource = "the server's";
    }
    return facts;
}

std::string DescribeNode(const NodeFacts& facts)
{
    std::string text = "node '" + (facts.Name.empty() ? std::string("?") : facts.Name) + "' (id " +
                       std::to_string(facts.Id);
    if (!facts.Application.empty()) {
        text += ", " + facts.Application;
    }
    if (facts.Pid != 0) {
        text += ", pid " + std::to_string(facts.Pid);
    }
    return text + ")";
}

}  // namespace monitor
