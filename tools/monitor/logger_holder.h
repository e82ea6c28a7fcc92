// Who holds the kernel logger, when the library's kernel session cannot
// start: the session's name is an abstract UNIX socket that its holder has
// bound (see the facility's session name lock), listed in /proc/net/unix;
// the process is the one with that socket among its open files.
#pragma once

#include <string>

namespace monitor {

// The socket name the facility binds for "NT Kernel Logger".
constexpr const char* KernelLoggerSocket = "kestov-etw/nt kernel logger";

struct LoggerHolder {
    bool Held = false;    // the socket is bound
    int Pid = 0;          // 0: not visible to this user
    std::string Command;  // its /proc comm
};

// Looks for the holder of the abstract socket `socketName`.
LoggerHolder FindLoggerHolder(const std::string& socketName = KernelLoggerSocket);

}  // namespace monitor
