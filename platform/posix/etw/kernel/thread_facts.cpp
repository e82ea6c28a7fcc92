/*
 * Gathers a thread's process, name and scheduling class from small /proc text files. The status
 * file comes first, since its Tgid both shows that the thread exists and gives the path of the
 * process's name. Scheduling values are optional: when the stat text does not parse, the caller's
 * defaults stay and the lookup still succeeds.
 */
#include "platform/posix/etw/kernel/thread_facts.h"

#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "platform/posix/etw/kernel/tracefs_format.h"

namespace ksv_etw {

namespace {

constexpr int32_t SchedFifo = 1;
constexpr int32_t SchedRoundRobin = 2;

}  // namespace

bool ParseThreadStat(const std::string& stat, int32_t& policy, int32_t& priority)
{
    // "tid (comm) state ppid ...": the name may hold spaces and parentheses,
    // so the fields count from its last ')'. After it, field 3 (the state)
    // is the first; nice is field 19, rt_priority 40, policy 41.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return false;
    }
    long fields[41] = {};
    const char* at = stat.c_str() + close + 1;
    int count = 0;
    for (; count < 41 && *at != 0; ++count) {
        while (*at == ' ') {
            ++at;
        }
        if (count == 0) {  // the state, a letter
            at += *at != 0 ? 1 : 0;
            continue;
        }
        char* end = nullptr;
        fields[count] = std::strtol(at, &end, 10);
        if (end == at) {
            return false;
        }
        at = end;
    }
    // Policy sits at index 38 (field 41 less 3), so 39 fields must have been read. Both outputs
    // are untouched on failure.
    if (count < 39) {
        return false;
    }
    policy = static_cast<int32_t>(fields[38]);
    // Only the two real-time policies use rt_priority (index 37); the others report the nice value
    // (index 16), where a lower number means more favoured.
    priority = static_cast<int32_t>(policy == SchedFifo || policy == SchedRoundRobin ? fields[37] : fields[16]);
    return true;
}

bool ReadThreadFacts(uint32_t threadId, ThreadFacts& facts)
{
    const std::string task = "/proc/" + std::to_string(threadId);
    const std::string status = ReadSmallFile(task + "/status");
    // The leading newline ties the match to the start of a line; with it the key is 6 characters,
    // and strtoul skips the tab that follows.
    const size_t tgid = status.find("\nTgid:");
    if (tgid == std::string::npos) {
        return false;
    }
    facts.ProcessId = static_cast<uint32_t>(std::strtoul(status.c_str() + tgid + 6, nullptr, 10));
    int32_t policy = -1;
    int32_t priority = INT32_MIN;
    if (ParseThreadStat(ReadSmallFile(task + "/stat"), policy, priority)) {
        facts.Policy = policy;
        facts.Priority = priority;
    }
    // Read through the process id, not the thread id, because a thread can carry a name of its
    // own.
    std::string name = ReadSmallFile("/proc/" + std::to_string(facts.ProcessId) + "/comm");
    while (!name.empty() && (name.back() == '\n' || name.back() == 0)) {
        name.pop_back();
    }
    facts.ProcessName = name;
    return true;
}

bool IsOwnThread(uint32_t threadId)
{
    // The longest path is 16 characters, 10 digits and the terminator, 27 bytes in all.
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/task/%u", threadId);
    return access(path, F_OK) == 0;
}

}  // namespace ksv_etw
