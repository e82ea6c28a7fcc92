/*
 * Starts programs with fork and execve, sends their output to a file and collects how they ended.
 * Start finds the program, builds its arguments and environment and keeps the pid; Running reaps
 * the child without blocking, and End builds on it to signal, poll and finally kill. Pid and
 * Status are the state they share: a Pid above zero is a child not yet reaped, and reaping sets it
 * to -1, so that no later call signals a pid the system may have given to another process.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace monitor_test {

std::string FindProgram(const std::string& name)
{
    if (name.find('/') != std::string::npos) {
        return access(name.c_str(), X_OK) == 0 ? name : std::string();
    }
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = folder + "/" + name;
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::string();
}

bool ChildProcess::Start(const std::vector<std::string>& command,
                         const std::vector<std::pair<std::string, std::string>>& environment,
                         const cpu_set_t* processors, const std::string& outputPath)
{
    const std::string program = FindProgram(command.at(0));
    if (program.empty()) {
        return false;
    }
    OutputPath = outputPath;
    // Everything the child needs is made before the fork.
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        bool replaced = false;
        for (const auto& pair : environment) {
            // The '=' is part of the comparison, so a pair named PATH replaces "PATH=/bin" but
            // leaves "PATHEXT=x" alone.
            replaced = replaced || std::strncmp(*entry, (pair.first + "=").c_str(), pair.first.size() + 1) == 0;
        }
        if (!replaced) {
            variables.emplace_back(*entry);
        }
    }
    for (const auto& pair : environment) {
        // An empty value unsets the variable: the inherited entry was left out above and none is
        // added here.
        if (!pair.second.empty()) {
            variables.push_back(pair.first + "=" + pair.second);
        }
    }
    std::vector<char*> argv;
    for (const std::string& argument : command) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& variable : variables) {
        // These pointers lead into the strings of `variables`, which must not grow or change
        // before the execve.
        envp.push_back(&variable[0]);
    }
    envp.push_back(nullptr);
    const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (output < 0) {
        return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        if (processors != nullptr) {
            sched_setaffinity(0, sizeof(cpu_set_t), processors);
        }
        // The copies made by dup2 do not inherit O_CLOEXEC, so standard output and error survive
        // the execve.
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
        // Nothing of the test's own, such as a death test's pipe, stays open
        // in a server that outlives it.
        close_range(3, ~0u, 0);
        execve(program.c_str(), argv.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process; the parent sees the failure only as exit status 127, since Start
        // gives true once the fork worked.
        _exit(127);
    }
    close(output);
    Pid = pid;
    Status = -1;
    return pid > 0;
}

std::string ChildProcess::Output() const
{
    std::ifstream file(OutputPath, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool ChildProcess::Running()
{
    if (Pid <= 0) {
        return false;
    }
    int status = 0;
    const pid_t done = waitpid(Pid, &status, WNOHANG);
    if (done == Pid) {
        // A child ended by a signal gives 128 plus its number, as shells do: SIGKILL, 9, becomes
        // 137.
        Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        Pid = -1;
        return false;
    }
    return true;
}

int ChildProcess::End(int signal, double seconds)
{
    // This also covers a child that was never started or was reaped earlier: no signal is sent,
    // and the stored Status is the answer.
    if (!Running()) {
        return Status;
    }
    kill(Pid, signal);
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (!Running()) {
            return Status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(Pid, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this wait may block; it reaps the child and leaves
    // no zombie.
    waitpid(Pid, nullptr, 0);
    Pid = -1;
    Status = -1;
    return -1;
}

ChildProcess::~ChildProcess()
{
    End(SIGKILL, 5);
}

}  // namespace monitor_test
