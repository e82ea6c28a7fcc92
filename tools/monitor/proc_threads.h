// What /proc says about a thread of any process: its name, its process and
// its scheduling, in the words a verdict gives them.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace monitor {

struct ThreadFacts {
    int Tid = 0;
    std::string Name;         // the thread's comm
    int Pid = 0;
    std::string ProcessName;  // the process's comm
    int Policy = -1;          // SCHED_*, -1 unknown
    int Priority = 0;
};

// False when no such thread runs.
bool LookUpThread(int tid, ThreadFacts& facts);

// "tid 18765, thread 'pipewire' of process pipewire (pid 18760), SCHED_FIFO 88";
// the class only where it tells something (not for SCHED_OTHER).
std::string DescribeThread(const ThreadFacts& facts);

// "tid 18765 (ended before the report)".
std::string DescribeEndedThread(int tid);

// The threads of one process as they run now, by tid (empty when it ended).
std::vector<ThreadFacts> ThreadsOfProcess(int pid);

// Every thread of the machine as it runs now, by tid.
std::unordered_map<int, ThreadFacts> SnapshotThreads();

}  // namespace monitor
