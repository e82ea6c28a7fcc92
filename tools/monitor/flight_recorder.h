// The flight recorder: captures without end; a while after a dropout it
// stops, writes the report, starts the next capture at once and prints the
// verdict. Runs on the control thread; the process thread only marks.
#pragma once

#include <csignal>
#include <string>

#include "command_line.h"
#include "graph_watch.h"
#include "jack_link.h"
#include "monitor_run.h"
#include "process_callback.h"

namespace monitor {

// Set by the signal handler: end with a last report.
extern volatile std::sig_atomic_t StopRequested;

// Runs until --seconds, Ctrl-C or the server's end; returns the exit status.
// `graph` (may be null): the dropouts of the server's whole graph, which
// arm a report too and get their lines in its verdict.
int RunFlightRecorder(const MonitorOptions& options, MonitorRun& run, ProcessState& state, JackLink& link,
                      GraphWatch* graph = nullptr);

}  // namespace monitor
