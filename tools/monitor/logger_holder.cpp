/*
 * Finds the process that has bound an abstract UNIX socket, in two steps over /proc. SocketInodes
 * turns the name into inode numbers, then HasSocket looks for them among each process's open
 * files, and the first match ends the search. Held comes from the first step alone, so Held with a
 * Pid of 0 means the socket is bound but its process was not found.
 */
#include "logger_holder.h"

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>
#include <vector>

namespace monitor {

namespace {

// The inodes of the sockets bound to "@<name>" in /proc/net/unix, whose
// lines end in the path after six fields (a path may hold spaces).
std::vector<std::string> SocketInodes(const std::string& name)
{
    std::vector<std::string> inodes;
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string field[7];
        for (std::string& one : field) {
            fields >> one;
        }
        std::string path;
        // Takes the rest of the line, because >> would cut "@kestov-etw/nt kernel logger" at its
        // first space.
        std::getline(fields, path);
        const size_t start = path.find_first_not_of(' ');
        path = start == std::string::npos ? std::string() : path.substr(start);
        // The table shows the leading zero byte of an abstract name as "@". A socket without a
        // name has an empty path here and cannot match.
        if (path == "@" + name) {
            inodes.push_back(field[6]);
        }
    }
    return inodes;
}

bool HasSocket(const std::string& pid, const std::vector<std::string>& links)
{
    const std::string folder = "/proc/" + pid + "/fd";
    // Fails for a process that has ended or whose descriptors this user may not list; both count
    // as not holding the socket.
    DIR* fds = opendir(folder.c_str());
    if (fds == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent* entry = readdir(fds)) {
        char target[PATH_MAX];
        // readlink adds no terminating zero, hence the explicit length below. "." and ".." are no
        // links, so they fail and are skipped.
        const ssize_t length = readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        if (length <= 0) {
            continue;
        }
        const std::string text(target, static_cast<size_t>(length));
        for (const std::string& link : links) {
            found = found || text == link;
        }
        if (found) {
            break;
        }
    }
    closedir(fds);
    return found;
}

}  // namespace

LoggerHolder FindLoggerHolder(const std::string& socketName)
{
    LoggerHolder holder;
    const std::vector<std::string> inodes = SocketInodes(socketName);
    holder.Held = !inodes.empty();
    if (!holder.Held) {
        return holder;
    }
    std::vector<std::string> links;
    for (const std::string& inode : inodes) {
        // The form of a socket's link under /proc/<pid>/fd: inode 12345 gives "socket:[12345]".
        links.push_back("socket:[" + inode + "]");
    }
    DIR* processes = opendir("/proc");
    if (processes == nullptr) {
        return holder;
    }
    while (const dirent* entry = readdir(processes)) {
        const std::string pid = entry->d_name;
        // The digits test comes before HasSocket, so other entries of /proc are not searched, and
        // std::stoi below gets digits only.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || !HasSocket(pid, links)) {
            continue;
        }
        holder.Pid = std::stoi(pid);
        std::ifstream comm("/proc/" + pid + "/comm");
        std::getline(comm, holder.Command);
        break;
    }
    closedir(processes);
    return holder;
}

}  // namespace monitor
