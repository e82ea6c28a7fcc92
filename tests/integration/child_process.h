// A child process with a pipe to its standard input and one from its
// standard output, killed when the object goes.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// Passed to posix_spawn, so variables set in the parent before construction reach the child.
extern char** environ;

// Owns one process and two pipe ends, each -1 when absent. Copying is deleted because two owners
// would kill and close the same ones twice.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& arguments)
    {
        int toChild[2];
        int fromChild[2];
        // Leaves all members at -1, so Kill has nothing to do.
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        // If the child kept this write end, it would never see the end of its own input.
        posix_spawn_file_actions_addclose(&actions, toChild[1]);
        posix_spawn_file_actions_addclose(&actions, fromChild[0]);
        std::vector<char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        // The path is used as given, without a PATH search.
        if (posix_spawn(&Pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            Pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        // While the parent held this end, ReadLine would block after the child's exit instead of
        // seeing end of file.
        close(fromChild[1]);
        Input = toChild[1];
        Output = fromChild[0];
    }
    ~ChildProcess() { Kill(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // One line of the child's output, without its line end.
    std::string ReadLine()
    {
        std::string line;
        char c = 0;
        // Reading single bytes leaves later lines in the pipe. End of file or an error returns
        // what was gathered, perhaps nothing.
        while (read(Output, &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
        return line;
    }

    void Kill()
    {
        if (Pid > 0) {
            kill(Pid, SIGKILL);
            int status = 0;
            // Reaps the child, so it is gone when Kill returns.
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

private:
    pid_t Pid = -1;
    int Input = -1;
    int Output = -1;
};
