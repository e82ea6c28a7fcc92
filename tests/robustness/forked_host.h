// A host in a forked child process, optionally the first process of new PID
// and network namespaces (a container's host), stepped by the test through
// a pipe each way, and killed at a deadline: a child that hangs fails the
// test with a message, it never holds up the run.
#pragma once

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace robust {

// Waits for `pid` until `seconds` have passed, then kills it. Its exit code,
// 128 + the signal that ended it, or -1 when it had to be killed.
inline int WaitWithDeadline(pid_t pid, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (done < 0 || std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

class ForkedHost {
public:
    // What the child runs: it talks to the test through Signal and Await and
    // returns its exit code.
    using Body = std::function<int(ForkedHost&)>;

    // Starts `body` in a child; in new PID and network namespaces when
    // `ownNamespaces` (where the machine refuses them, Started() is false and
    // Refused() true).
    ForkedHost(const Body& body, bool ownNamespaces, int seconds = 60) : Seconds(seconds)
    {
        int toChild[2];
        int fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
            return;
        }
        Pid = fork();
        if (Pid == 0) {
            close(toChild[1]);
            close(fromChild[0]);
            Input = toChild[0];
            Output = fromChild[1];
            _exit(ownNamespaces ? RunInNamespaces(body) : body(*this));
        }
        close(toChild[0]);
        close(fromChild[1]);
        Input = fromChild[0];
        Output = toChild[1];
        // A child that could not make its namespaces says so first.
        if (ownNamespaces && Await() != 'n') {
            Refusal = true;
        }
    }
    ~ForkedHost()
    {
        if (Pid > 0) {
            kill(Pid, SIGKILL);
            waitpid(Pid, nullptr, 0);
        }
        close(Input);
        close(Output);
    }
    ForkedHost(const ForkedHost&) = delete;
    ForkedHost& operator=(const ForkedHost&) = delete;

    bool Started() const { return Pid > 0 && !Refusal; }
    bool Refused() const { return Refusal; }

    // One byte to the other side.
    void Signal(char byte) { (void)!write(Output, &byte, 1); }
    // The other side's next byte, or 0 when none comes before the deadline.
    char Await()
    {
        pollfd ready{Input, POLLIN, 0};
        char byte = 0;
        if (poll(&ready, 1, Seconds * 1000) == 1 && read(Input, &byte, 1) == 1) {
            return byte;
        }
        return 0;
    }

    // The child's exit code, or -1 when it was killed at the deadline.
    int Finish()
    {
        const int code = WaitWithDeadline(Pid, Seconds);
        Pid = -1;
        return code;
    }

private:
    // In the child: the host runs in a grandchild, the first process of the
    // new PID namespace (unshare moves only the caller's children), which this
    // child kills at the deadline, as only a process outside the namespace can.
    int RunInNamespaces(const Body& body)
    {
        if (unshare(CLONE_NEWPID | CLONE_NEWNET) != 0) {
            Signal('r');
            return 0;
        }
        const pid_t host = fork();
        if (host == 0) {
            Signal('n');
            _exit(body(*this));
        }
        if (host < 0) {
            Signal('r');
            return 0;
        }
        const int code = WaitWithDeadline(host, Seconds);
        return code < 0 ? 125 : code;
    }

    pid_t Pid = -1;
    int Input = -1;
    int Output = -1;
    int Seconds;
    bool Refusal = false;
};

}  // namespace robust
