// What /proc's files say of a thread, parsed from their bytes (the reading
// is proc_threads.cpp's), and told in the words a verdict gives them. Any
// process names its threads as it likes, and a thread may end while its
// files are read: every parser takes whatever bytes it is given.
#pragma once

#include <string>
#include <string_view>

namespace monitor {

struct ThreadFacts {
    int Tid = 0;
    std::string Name;         // the thread's comm
    int Pid = 0;
    std::string ProcessName;  // the process's comm
    int Policy = -1;          // SCHED_*, -1 unknown
    int Priority = 0;
};

// A process or thread id as /proc names its entries: digits only, above 0
// and within an int.
bool ParseProcId(std::string_view text, int& id);

// The name in a comm file: its first line. False for an empty file (the
// thread ended before its name was read).
bool ParseComm(std::string_view comm, std::string& name);

// The process of a thread, from /proc/<tid>/status: its "Tgid:" line; 0
// when there is none.
int ParseStatusProcess(std::string_view status);

// From /proc/<pid>/task/<tid>/stat: field 40 (the real-time priority) into
// Priority and 41 (the policy) into Policy, each left as it was when the
// text does not give it.
void ParseStatScheduling(std::string_view stat, ThreadFacts& facts);

// "tid 18765, thread 'pipewire' of process pipewire (pid 18760), SCHED_FIFO 88";
// the class only where it tells something (not for SCHED_OTHER).
std::string DescribeThread(const ThreadFacts& facts);

// "tid 18765 (ended before the report)".
std::string DescribeEndedThread(int tid);

}  // namespace monitor
