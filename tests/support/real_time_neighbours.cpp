/*
 * Finds the real-time threads of other processes that are bound to a single processor, by walking
 * /proc and asking the scheduler for the affinity of each candidate. PinnedRealTimeThreadsOn takes
 * one snapshot; ProcessorFreeOfRealTimeThreads repeats it per processor to choose one, and
 * RealTimeNeighbours::Look gathers snapshots over time. Tasks may end during a walk, so one whose
 * stat can no longer be read is passed over.
 */
#include "support/real_time_neighbours.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ksv_support {

namespace {

constexpr unsigned long KernelThreadFlag = 0x00200000;  // PF_KTHREAD

std::string FirstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::vector<int> Numbers(const std::string& folder)
{
    std::vector<int> numbers;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return numbers;
    }
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        // The whole name must be digits: "self" leaves end at the start, and "12ab" stops it at
        // the a.
        if (end != entry->d_name && *end == '\0') {
            numbers.push_back(static_cast<int>(number));
        }
    }
    closedir(dir);
    return numbers;
}

// From a task's stat line: the name in brackets, then fields from the
// state on (field 3 of proc(5) is index 0 here).
bool ReadStat(const std::string& path, std::string& name, std::vector<std::string>& fields)
{
    const std::string line = FirstLine(path);
    const size_t open = line.find('(');
    // A thread's name may itself hold brackets and spaces, so the last ')' ends it: "12 (a) b) S
    // 1" gives the name "a) b" and fields from "S" on.
    const size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return false;
    }
    name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    fields.clear();
    for (std::string field; rest >> field;) {
        fields.push_back(field);
    }
    // Callers index up to 38 unchecked, so a shorter line must fail here.
    return fields.size() > 38;
}

bool OnlyOn(int tid, int processor)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // A thread that has ended fails the call and counts as not bound; one allowed on 2 and 3
    // counts two processors and matches neither.
    return sched_getaffinity(tid, sizeof set, &set) == 0 && CPU_COUNT(&set) == 1 && CPU_ISSET(processor, &set);
}

}  // namespace

std::string Describe(const PinnedRealTimeThread& thread)
{
    return "tid " + std::to_string(thread.Tid) + " (thread '" + thread.Name + "' of process " + thread.Process +
           " (pid " + std::to_string(thread.Pid) + "), " + (thread.Policy == SCHED_RR ? "SCHED_RR " : "SCHED_FIFO ") +
           std::to_string(thread.Priority) + ")";
}

std::vector<PinnedRealTimeThread> PinnedRealTimeThreadsOn(int processor)
{
    std::vector<PinnedRealTimeThread> found;
    if (processor < 0 || processor >= CPU_SETSIZE) {
        return found;
    }
    const int self = getpid();
    for (const int pid : Numbers("/proc")) {
        if (pid == self) {
            continue;
        }
        const std::string process = "/proc/" + std::to_string(pid);
        std::string processName;
        std::vector<std::string> fields;
        // Index 1 is the parent, 6 the flags.
        if (!ReadStat(process + "/stat", processName, fields) || std::stoi(fields[1]) == self ||
            (std::stoul(fields[6]) & KernelThreadFlag) != 0) {
            continue;
        }
        for (const int tid : Numbers(process + "/task")) {
            std::string name;
            // Index 37 is rt_priority, 38 the policy.
            if (!ReadStat(process + "/task/" + std::to_string(tid) + "/stat", name, fields)) {
                continue;
            }
            const int policy = std::stoi(fields[38]);
            // The policy goes first, which spares ordinary threads the affinity call.
            if ((policy != SCHED_FIFO && policy != SCHED_RR) || !OnlyOn(tid, processor)) {
                continue;
            }
            found.push_back({tid, pid, policy, std::stoi(fields[37]), name, processName});
        }
    }
    return found;
}

int ProcessorFreeOfRealTimeThreads(const cpu_set_t& allowed, std::string& seen)
{
    seen.clear();
    // Counts down, so with 0 to 3 allowed and a thread bound to 3, the result is 2 and `seen`
    // still describes the one on 3. An empty `allowed` gives -1 with `seen` empty.
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
        if (!CPU_ISSET(cpu, &allowed)) {
            continue;
        }
        const std::vector<PinnedRealTimeThread> threads = PinnedRealTimeThreadsOn(cpu);
        if (threads.empty()) {
            return cpu;
        }
        seen += (seen.empty() ? "" : "; ") + std::string("on processor ") + std::to_string(cpu) + ": ";
        for (size_t i = 0; i < threads.size(); ++i) {
            seen += (i == 0 ? "" : ", ") + Describe(threads[i]);
        }
    }
    return -1;
}

void RealTimeNeighbours::Look()
{
    for (const PinnedRealTimeThread& thread : PinnedRealTimeThreadsOn(Processor)) {
        // The insert succeeds just once per tid, so repeated looks keep the first description and
        // list no thread twice.
        if (Tids.insert(thread.Tid).second) {
            Threads.push_back(thread);
        }
    }
}

std::string RealTimeNeighbours::Text() const
{
    std::string text;
    for (const PinnedRealTimeThread& thread : Threads) {
        text += (text.empty() ? "" : "; ") + Describe(thread);
    }
    return text;
}

}  // namespace ksv_support
