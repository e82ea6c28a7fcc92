// The monitor's node in a PipeWire graph: its process callback, on the
// node's data thread, marks each cycle as the JACK one does (no allocation,
// lock or system call after the first cycle).
#pragma once

#include "process_callback.h"

struct spa_io_position;

namespace monitor {

// One cycle of the graph as the node's position shows it.
void PipeWireCycle(ProcessState& state, const spa_io_position* position);

}  // namespace monitor
