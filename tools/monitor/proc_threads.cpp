#include "proc_threads.h"

#include <dirent.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace monitor {

namespace {

std::string ReadLine(const std::string& path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// Any process names its threads as it likes: the names reach a terminal,
// so control bytes (an escape sequence) become '?'.
std::string Printable(std::string text)
{
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
            c = '?';
        }
    }
    return text;
}

// Digits only: the entries of /proc that are processes or threads.
bool Numeric(const char* name, int& value)
{
    if (*name == 0) {
        return false;
    }
    for (const char* c = name; *c != 0; ++c) {
        if (*c < '0' || *c > '9') {
            return false;
        }
    }
    value = std::atoi(name);
    return value > 0;
}

// From /proc/<pid>/task/<tid>/stat: the fields after the name, which may hold
// spaces and parentheses, so read from the last ')'. Field 41 is the policy,
// 40 the real-time priority.
void ReadScheduling(const std::string& statPath, ThreadFacts& facts)
{
    const std::string stat = ReadLine(statPath);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return;
    }
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    // After the name come field 3 (state) onwards.
    for (int number = 3; fields >> field; ++number) {
        if (number == 40) {
            facts.Priority = std::atoi(field.c_str());
        } else if (number == 41) {
            facts.Policy = std::atoi(field.c_str());
            return;
        }
    }
}

bool ReadThread(int pid, int tid, ThreadFacts& facts)
{
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
    facts = ThreadFacts{};
    facts.Tid = tid;
    facts.Pid = pid;
    std::ifstream comm(task + "/comm");
    if (!comm || !std::getline(comm, facts.Name)) {
        return false;
    }
    facts.ProcessName = ReadLine("/proc/" + std::to_string(pid) + "/comm");
    ReadScheduling(task + "/stat", facts);
    return true;
}

const char* PolicyName(int policy)
{
    switch (policy) {
    case SCHED_FIFO:
        return "SCHED_FIFO";
    case SCHED_RR:
        return "SCHED_RR";
    case SCHED_BATCH:
        return "SCHED_BATCH";
    case SCHED_IDLE:
        return "SCHED_IDLE";
    default:
        return nullptr;
    }
}

}  // namespace

bool LookUpThread(int tid, ThreadFacts& facts)
{
    // /proc/<tid> reaches any thread, listed or not; its Tgid is the process.
    std::ifstream status("/proc/" + std::to_string(tid) + "/status");
    std::string line;
    int pid = 0;
    while (std::getline(status, line)) {
        if (line.rfind("Tgid:", 0) == 0) {
            pid = std::atoi(line.c_str() + 5);
            break;
        }
    }
    return pid > 0 && ReadThread(pid, tid, facts);
}

std::string DescribeThread(const ThreadFacts& facts)
{
    std::string text = "tid " + std::to_string(facts.Tid) + ", thread '" + Printable(facts.Name) + "' of process " +
                       Printable(facts.ProcessName) + " (pid " + std::to_string(facts.Pid) + ")";
    if (const char* policy = PolicyName(facts.Policy)) {
        text += ", ";
        text += policy;
        if (facts.Policy == SCHED_FIFO || facts.Policy == SCHED_RR) {
            text += " " + std::to_string(facts.Priority);
        }
    }
    return text;
}

std::string DescribeEndedThread(int tid)
{
    return "tid " + std::to_string(tid) + " (ended before the report)";
}

std::vector<ThreadFacts> ThreadsOfProcess(int pid)
{
    std::vector<ThreadFacts> threads;
    DIR* tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (tasks == nullptr) {
        return threads;
    }
    while (dirent* task = readdir(tasks)) {
        int tid = 0;
        ThreadFacts facts;
        if (Numeric(task->d_name, tid) && ReadThread(pid, tid, facts)) {
            threads.push_back(std::move(facts));
        }
    }
    closedir(tasks);
    std::sort(threads.begin(), threads.end(), [](const ThreadFacts& a, const ThreadFacts& b) { return a.Tid < b.Tid; });
    return threads;
}

std::unordered_map<int, ThreadFacts> SnapshotThreads()
{
    std::unordered_map<int, ThreadFacts> threads;
    DIR* processes = opendir("/proc");
    if (processes == nullptr) {
        return threads;
    }
    while (dirent* process = readdir(processes)) {
        int pid = 0;
        if (!Numeric(process->d_name, pid)) {
            continue;
        }
        DIR* tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
        if (tasks == nullptr) {
            continue;
        }
        while (dirent* task = readdir(tasks)) {
            int tid = 0;
            ThreadFacts facts;
            if (Numeric(task->d_name, tid) && ReadThread(pid, tid, facts)) {
                threads.emplace(tid, std::move(facts));
            }
        }
        closedir(tasks);
    }
    closedir(processes);
    return threads;
}

}  // namespace monitor
