// What /proc says about a thread of any process: its name, its process and
// its scheduling. The files are read here; their bytes are parsed, and the
// facts told, by proc_thread_files.h.
#pragma once

#include <unordered_map>
#include <vector>

#include "proc_thread_files.h"

namespace monitor {

// False when no such thread runs.
bool LookUpThread(int tid, ThreadFacts& facts);

// The threads of one process as they run now, by tid (empty when it ended).
std::vector<ThreadFacts> ThreadsOfProcess(int pid);

// Every thread of the machine as it runs now, by tid.
std::unordered_map<int, ThreadFacts> SnapshotThreads();

}  // namespace monitor
