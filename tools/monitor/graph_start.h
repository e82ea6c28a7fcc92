// The monitor joined to a PipeWire server: its node, the profiler, and what
// to tell the user when the profiler is not there.
#pragma once

#include <memory>
#include <string>

#include "command_line.h"
#include "graph_watch.h"
#include "jack_link.h"
#include "pipewire_link.h"

namespace monitor {

// True when the options leave the choice to the monitor and a PipeWire
// server answers, or ask for PipeWire.
bool ChoosePipeWire(const MonitorOptions& options);

// Connects, waits a little for the registry and the first cycles, and says
// whether the profiler is there. `graph` gets the watch of the graph's
// dropouts. False with a message.
bool StartPipeWireGraph(const MonitorOptions& options, ProcessState& state, PipeWireLink& link, JackLink& facts,
                        std::unique_ptr<GraphWatch>& graph, std::string& error);

}  // namespace monitor
