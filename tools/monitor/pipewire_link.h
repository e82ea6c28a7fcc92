// The monitor as a native client of a PipeWire server: a node of its own in
// the graph, whose process callback marks the cycles, and a reader of the
// server's profiler, which gives every node's timing in every cycle.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "graph_dropouts.h"
#include "graph_nodes.h"
#include "jack_link.h"
#include "process_callback.h"

namespace monitor {

// A dropout of the graph with what the registry said of its late nodes
// when the profiler reported it.
struct NamedGraphDropout {
    GraphDropout Dropout;
    std::vector<NodeFacts> Nodes;  // one per Dropout.Late
};

// What the profiler has shown so far; read on the control thread.
struct ProfilerFigures {
    bool Found = false;        // the server has a profiler
    bool Listed = false;       // the registry's first listing is complete
    uint64_t Cycles = 0;
    uint64_t Dropouts = 0;
    uint64_t Unread = 0;       // blocks not of the profiler's form
    std::unordered_map<uint32_t, uint64_t> LateByNode;   // dropouts in which each node was late
    std::unordered_map<uint32_t, uint64_t> LateSamples;  // samples, as pw-top's ERR counts them
    double LoopCpuSeconds = -1;  // CPU time of the thread that reads it so far; -1 unknown
};

class PipeWireLink {
public:
    PipeWireLink();
    ~PipeWireLink();

    // Connects to the server (`remote` empty: the default one, as
    // PIPEWIRE_REMOTE or the runtime folder's socket give it), adds the
    // node `nodeName` whose cycles `state` marks and starts reading the
    // profiler. `facts` gets the server's name, quantum and rate, and its
    // end. False with a message that says what to do.
    bool Connect(const std::string& remote, const std::string& nodeName, ProcessState& state, JackLink& facts,
                 std::string& error);
    void Disconnect();

    // Waits (up to `seconds`) for the registry's first listing; then says
    // whether the server has a profiler.
    bool WaitForListing(double seconds);
    ProfilerFigures Figures() const;
    // The graph's dropouts since the last call, oldest first.
    std::vector<NamedGraphDropout> TakeDropouts();
    // The facts of a node as the registry gives them now.
    NodeFacts Facts(uint32_t node) const;

    struct Parts;

private:
    std::unique_ptr<Parts> Impl;
};

// How to load the profiler into a server that lacks it.
const char* ProfilerHint();

// True when a PipeWire server answers at `remote` (empty: the default).
bool PipeWireAnswers(const std::string& remote);

}  // namespace monitor
