// Dropouts of the audio graph beyond the monitor's own node, for the flight
// recorder: a server that shows every node's timing (PipeWire's profiler)
// gives them, and names the late node and what held it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace monitor {

struct ReportVerdict;
class PipeWireLink;

class GraphWatch {
public:
    virtual ~GraphWatch() = default;
    // Prints the graph's dropouts found since the last call; the monotonic
    // time of the first of them, or 0 when none.
    virtual uint64_t Poll() = 0;
    // The verdict's lines on the graph's dropouts that lie in the report.
    virtual std::vector<std::string> ReportLines(const ReportVerdict& verdict) = 0;
    // The last lines: counts and the profiler read's cost.
    virtual void Summary() = 0;
};

std::unique_ptr<GraphWatch> WatchPipeWireGraph(PipeWireLink& link);

}  // namespace monitor
