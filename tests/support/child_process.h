// Programs the tests start: one with its output in a file, on chosen
// processors, ended by a signal (servers, the monitor); one that talks
// through pipes on its standard input and output, killed when it goes
// (a helper that holds the kernel logger and says so).
#pragma once

#include <sched.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace ksv_support {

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

// A child started from the program at `arguments[0]` (a path) with this
// process's environment and the "NAME=value" entries of `environment`
// after it; a pipe to its standard input, one from its standard output.
class PipedChild {
public:
    explicit PipedChild(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {});
    ~PipedChild() { Kill(); }
    PipedChild(const PipedChild&) = delete;
    PipedChild& operator=(const PipedChild&) = delete;

    // One line of the child's output, without its line end.
    std::string ReadLine();
    // Kills the child, waits for it, closes both pipes.
    void Kill();
    // Waits for the end: the exit status, or -1 when it did not exit normally.
    int Wait();

private:
    pid_t Pid = -1;
    int Input = -1;
    int Output = -1;
};

}  // namespace ksv_support
