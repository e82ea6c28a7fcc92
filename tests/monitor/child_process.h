// Programs the monitor tests start: a server, the monitor; each with its
// output in a file, on chosen processors, ended by its process id.
#pragma once

#include <sched.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace monitor_test {

struct ChildProcess {
    pid_t Pid = -1;
    std::string OutputPath;  // standard output and error

    // The program found on PATH unless `program` holds a '/'; false when
    // it is not there or cannot be started.
    bool Start(const std::vector<std::string>& command, const std::vector<std::pair<std::string, std::string>>& environment,
               const cpu_set_t* processors, const std::string& outputPath);
    // What it wrote so far.
    std::string Output() const;
    bool Running();
    // Sends `signal` and waits up to `seconds` for the end; then kills it.
    // Gives the exit status, or -1 when it had to be killed.
    int End(int signal, double seconds);
    ~ChildProcess();

private:
    int Status = -1;
};

// The program's path on PATH, or empty.
std::string FindProgram(const std::string& name);

}  // namespace monitor_test
