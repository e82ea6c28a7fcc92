#include "support/logger_held_elsewhere.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/platform.h"
#include "support/session_properties.h"

namespace ksv_support {

const std::vector<std::u16string> KernelLoggerOnly = {KERNEL_LOGGER_NAMEW};
const std::vector<std::u16string> KernelLoggerAndPrivateSession = {KERNEL_LOGGER_NAMEW, u"Marlowen Kestov Logger"};

namespace {

std::string Narrow(const std::u16string& name)
{
    std::string narrow;
    for (char16_t c : name) {
        narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return narrow;
}

// The facility's query tells this process's session (success) from
// another process's (access denied) and from none (not found).
bool TakenByAnotherProcess(const std::u16string& session)
{
    SessionProperties block = SessionProperties::ForControl();
    return ControlTraceW(0, session.c_str(), block.Properties(), EVENT_TRACE_CONTROL_QUERY) == ERROR_ACCESS_DENIED;
}

// The socket inode of the name's lock, an abstract UNIX socket named by the
// ASCII-folded session name ("@kestov-etw/nt kernel logger" in the
// network namespace's socket table); empty when it is not listed.
std::string LockInode(const std::u16string& session)
{
    std::string wanted = "@kestov-etw/";
    for (char c : Narrow(session)) {
        wanted.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string skipped, inode, path;
        for (int i = 0; i < 6; ++i) {
            fields >> skipped;
        }
        fields >> inode >> std::ws;
        std::getline(fields, path);
        if (path == wanted) {
            return inode;
        }
    }
    return std::string();
}

// The processes that have the socket open (a forked child keeps its
// parent's); what this process may not look into (another user's, without
// root) stays out of sight.
std::vector<std::string> ProcessesWithSocket(const std::string& inode)
{
    const std::string target = "socket:[" + inode + "]";
    std::vector<std::string> found;
    DIR* processes = opendir("/proc");
    if (processes == nullptr) {
        return found;
    }
    while (dirent* process = readdir(processes)) {
        const std::string pid = process->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string fdFolder = "/proc/" + pid + "/fd";
        DIR* fds = opendir(fdFolder.c_str());
        if (fds == nullptr) {
            continue;
        }
        while (dirent* fd = readdir(fds)) {
            char link[64] = {};
            const std::string fdPath = fdFolder + "/" + fd->d_name;
            const ssize_t length = readlink(fdPath.c_str(), link, sizeof link - 1);
            if (length > 0 && target == std::string(link, static_cast<size_t>(length))) {
                found.push_back(pid);
                break;
            }
        }
        closedir(fds);
    }
    closedir(processes);
    return found;
}

}  // namespace

std::string HeldElsewhere(const std::vector<std::u16string>& sessions)
{
    for (const std::u16string& session : sessions) {
        if (!TakenByAnotherProcess(session)) {
            continue;
        }
        const std::string inode = LockInode(session);
        const std::vector<std::string> pids = inode.empty() ? std::vector<std::string>() : ProcessesWithSocket(inode);
        // A name of a session this process lost track of (one it could not
        // stop) is still its own.
        if (std::find(pids.begin(), pids.end(), std::to_string(getpid())) != pids.end()) {
            continue;
        }
        std::string who = "a process out of this one's sight";
        if (!pids.empty()) {
            std::string command;
            std::getline(std::ifstream("/proc/" + pids[0] + "/comm"), command);
            who = "process " + pids[0] + " (" + command + ")";
        }
        return who + " holds \"" + Narrow(session) + "\"";
    }
    return std::string();
}

std::string WaitUntilFreeElsewhere(const std::vector<std::u16string>& sessions, double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        std::string holder = HeldElsewhere(sessions);
        if (holder.empty() || std::chrono::steady_clock::now() >= until) {
            return holder;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace ksv_support
