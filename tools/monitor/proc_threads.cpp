/*
 * Gathers a thread's name, process and scheduling from its /proc files. LookUpThread starts from a
 * bare tid and finds the process in the status file, while the two listing functions walk the task
 * folders; both ways end in ReadThread, which fills one ThreadFacts. Threads come and go during a
 * walk, so a result is no picture of a single moment.
 */
#include "proc_threads.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>

namespace monitor {

namespace {

// The files read here are a few hundred bytes; a read stops at this bound.
constexpr std::streamsize MaxProcFileBytes = 64 * 1024;

// False when the file cannot be opened (the thread or process has ended).
bool ReadProcFile(const std::string& path, std::string& text)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    // The buffer is made at the full bound and then cut to what was read, because /proc files
    // commonly give their size as 0.
    text.resize(static_cast<size_t>(MaxProcFileBytes));
    file.read(&text[0], MaxProcFileBytes);
    text.resize(static_cast<size_t>(file.gcount()));
    return true;
}

// Only the thread's own name is required. Without the process's comm ProcessName stays empty, and
// without stat Policy stays -1.
bool ReadThread(int pid, int tid, ThreadFacts& facts)
{
    const std::string process = "/proc/" + std::to_string(pid);
    const std::string task = process + "/task/" + std::to_string(tid);
    facts = ThreadFacts{};
    facts.Tid = tid;
    facts.Pid = pid;
    std::string text;
    if (!ReadProcFile(task + "/comm", text) || !ParseComm(text, facts.Name)) {
        return false;
    }
    if (ReadProcFile(process + "/comm", text)) {
        ParseComm(text, facts.ProcessName);
    }
    if (ReadProcFile(task + "/stat", text)) {
        ParseStatScheduling(text, facts);
    }
    return true;
}

// The threads listed under /proc/<pid>/task, each handed to `take`.
template <typename Take>
void ForEachThread(int pid, Take take)
{
    DIR* tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (tasks == nullptr) {
        return;
    }
    while (dirent* task = readdir(tasks)) {
        int tid = 0;
        ThreadFacts facts;
        // "." and ".." fail the digits-only test here, and a thread that ended since the listing
        // fails ReadThread.
        if (ParseProcId(task->d_name, tid) && ReadThread(pid, tid, facts)) {
            take(std::move(facts));
        }
    }
    closedir(tasks);
}

}  // namespace

bool LookUpThread(int tid, ThreadFacts& facts)
{
    // /proc/<tid> reaches any thread, listed or not; its Tgid is the process.
    std::string status;
    if (!ReadProcFile("/proc/" + std::to_string(tid) + "/status", status)) {
        return false;
    }
    const int pid = ParseStatusProcess(status);
    return pid > 0 && ReadThread(pid, tid, facts);
}

std::vector<ThreadFacts> ThreadsOfProcess(int pid)
{
    std::vector<ThreadFacts> threads;
    ForEachThread(pid, [&](ThreadFacts&& facts) { threads.push_back(std::move(facts)); });
    // readdir promises no order, so the order by tid is made here.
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
        if (ParseProcId(process->d_name, pid)) {
            // Should a tid turn up twice during the walk, emplace keeps the facts found first.
            ForEachThread(pid, [&](ThreadFacts&& facts) { threads.emplace(facts.Tid, std::move(facts)); });
        }
    }
    closedir(processes);
    return threads;
}

}  // namespace monitor
