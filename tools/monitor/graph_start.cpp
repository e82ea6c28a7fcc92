/*
 * Chooses PipeWire when asked to, or when JACK was not asked for and a server answers, then brings
 * the link up in order: connect, wait for the object listing, allow the profiler some time, create
 * the watch. A missing profiler only prints a notice; a failed connection or listing returns false
 * and leaves graph untouched.
 */
#include "graph_start.h"

#include <unistd.h>

#include <cstdio>

namespace monitor {

bool ChoosePipeWire(const MonitorOptions& options)
{
    return options.PipeWire || (!options.Jack && PipeWireAnswers(""));
}

bool StartPipeWireGraph(const MonitorOptions& options, ProcessState& state, PipeWireLink& link, JackLink& facts,
                        std::unique_ptr<GraphWatch>& graph, std::string& error)
{
    if (!link.Connect("", options.ClientName, state, facts, error)) {
        return false;
    }
    if (!link.WaitForListing(5)) {
        error = "the PipeWire server did not list its objects";
        link.Disconnect();
        return false;
    }
    // The quantum and rate come with the profiler's first cycles.
    for (int i = 0; i < 50 && link.Figures().Found && link.Figures().Cycles == 0; ++i) {
        // Fifty waits of 20 ms make about one second at most; running out is not an error.
        usleep(20000);
    }
    if (!link.Figures().Found) {
        std::printf("kestov-monitor: the PipeWire server has no profiler, so only this monitor's own node's "
                    "lateness is seen, not the other nodes'. To see every node, %s\n", ProfilerHint());
    }
    graph = WatchPipeWireGraph(link);
    return true;
}

}  // namespace monitor
