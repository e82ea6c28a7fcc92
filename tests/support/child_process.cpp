/*
 * Starts programs for the tests in two ways and collects their exit. ChildProcess forks and execs
 * with the output going to a file; Running then reaps it with a waitpid that does not block, and
 * End signals it and polls through Running. PipedChild spawns its program and keeps the parent's
 * ends of two pipes. In both, Pid is above zero while a child is still to be waited for and goes
 * back to -1 once it is reaped, so that no later call signals an id the system may have given to
 * another process.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace ksv_support {

std::string FindProgram(const std::string& name)
{
    if (name.find('/') != std::string::npos) {
        return access(name.c_str(), X_OK) == 0 ? name : std::string();
    }
    // Without PATH two usual folders are searched; empty entries, as in "/bin::/usr/bin", are
    // skipped.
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
            // The "=" is part of the comparison: replacing TMP compares four characters, "TMP=",
            // and so leaves TMPDIR=... alone.
            replaced = replaced || std::strncmp(*entry, (pair.first + "=").c_str(), pair.first.size() + 1) == 0;
        }
        if (!replaced) {
            variables.emplace_back(*entry);
        }
    }
    for (const auto& pair : environment) {
        // An empty value takes the variable out of the child's environment, since the inherited
        // entry was dropped above.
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
        // These pointers lead into the strings of `variables`, which must not change from here to
        // the execve.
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
        // The copies made by dup2 do not carry O_CLOEXEC, so they outlast the execve while
        // `output` itself does not.
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
        // Nothing of the test's own, such as a death test's pipe, stays open
        // in a server that outlives it.
        close_range(3, ~0u, 0);
        execve(program.c_str(), argv.data(), envp.data());
        // A failed execve shows up only as exit status 127, after Start has returned true. _exit
        // keeps the child from running the test program's exit handlers.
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
        // An end by signal is told as a shell does: SIGTERM, 15, gives 143.
        Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        Pid = -1;
        return false;
    }
    return true;
}

int ChildProcess::End(int signal, double seconds)
{
    // A child that ended earlier gives its stored status and gets no signal.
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
    // Waits without a limit, as SIGKILL cannot be caught, so that no zombie is left.
    waitpid(Pid, nullptr, 0);
    Pid = -1;
    Status = -1;
    return -1;
}

ChildProcess::~ChildProcess()
{
    End(SIGKILL, 5);
}

PipedChild::PipedChild(const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
{
    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0) {
        return;
    }
    if (pipe(fromChild) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return;
    }
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        envp.push_back(*entry);
    }
    for (const std::string& entry : environment) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    // If the child kept this write end of its own input, it would not see the end of input when
    // the parent closes its end.
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    if (posix_spawn(&Pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        Pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copies of the child's ends go, so that reading ends once the child has closed
    // its output.
    close(toChild[0]);
    close(fromChild[1]);
    Input = toChild[1];
    Output = fromChild[0];
}

std::string PipedChild::ReadLine()
{
    std::string line;
    char c = 0;
    // Byte by byte, so nothing after the line end is taken from the pipe. At the end of output the
    // line is what came so far, perhaps empty.
    while (read(Output, &c, 1) == 1 && c != '\n') {
        line.push_back(c);
    }
    return line;
}

int PipedChild::Wait()
{
    int status = 0;
    if (Pid <= 0 || waitpid(Pid, &status, 0) != Pid) {
        return -1;
    }
    Pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void PipedChild::Kill()
{
    // Each part is reset once released, so a second call, such as the destructor's, does nothing.
    if (Pid > 0) {
        kill(Pid, SIGKILL);
        int status = 0;
        waitpid(Pid, &status, 0);
        Pid = -1;
    }
    if (Input >= 0) {
        close(Input);
        Input = -1;
    }
    if (Output >= 0) {
        close(Output);
        Output = -1;
    }
}

}  // namespace ksv_support
