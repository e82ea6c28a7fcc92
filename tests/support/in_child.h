// Runs a piece of a test in a child process, so that a call that would wait
// for good, abort or take all memory fails the test instead of ending or
// holding up the test program.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

namespace ksv_support {

struct ChildRun {
    bool Ended = false;   // on its own before the deadline
    bool Exited = false;  // by exit, not by a signal
    int Status = -1;      // its exit status
    std::string Text;     // what the body gave back
};

// `body` runs in a child; its result is the child's exit status and `text`
// what it reports. The child is killed once `seconds` have passed.
inline ChildRun InChild(const std::function<int(std::string& text)>& body, double seconds,
                        const std::string& scratch)
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Nothing may leave the child but its exit: an exception would run
        // the rest of the test program in it.
        int status = 98;
        std::string text;
        try {
            status = body(text);
        } catch (...) {
            text += "(an exception ended the child)";
        }
        std::ofstream(scratch, std::ios::binary | std::ios::trunc) << text;
        _exit(status);
    }
    ChildRun run;
    if (pid < 0) {
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int wait = 0;
    while (waitpid(pid, &wait, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &wait, 0);
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.Ended = true;
    run.Exited = WIFEXITED(wait);
    run.Status = run.Exited ? WEXITSTATUS(wait) : -1;
    std::ifstream in(scratch, std::ios::binary);
    run.Text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::remove(scratch.c_str());
    return run;
}

}  // namespace ksv_support
