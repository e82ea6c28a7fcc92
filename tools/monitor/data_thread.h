// The thread of a process that runs its PipeWire node: its data loop.
//
// PipeWire runs a client's nodes on the data loop's thread. Servers and
// libraries that name it call it "data-loop..." (or "pw-data-loop"); those
// of Debian 12 leave the process's name on it, so the name alone does not
// tell. The thread wakes once per cycle of the graph, far more often than
// most other threads of an audio client: over a short look, the thread
// whose voluntary context switches (/proc/<pid>/task/<tid>/status) come
// closest to the graph's number of cycles, within 0.6 to 1.6 times it, is
// the data loop. A named one is taken first; a real-time one breaks a tie.
#pragma once

#include <cstdint>
#include <string>

#include "proc_threads.h"

namespace monitor {

struct DataThread {
    bool Found = false;
    ThreadFacts Facts;
    std::string How;   // "named 'data-loop.0'", "woke 93 times in 0.5 s, at the graph's rate", ...
};

// Looks at the process for `lookSeconds` (0: by name and scheduling only).
// `cyclesPerSecond` is the graph's rate of cycles (rate / quantum).
DataThread FindDataThread(int pid, double cyclesPerSecond, double lookSeconds);

}  // namespace monitor
