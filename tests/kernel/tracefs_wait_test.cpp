// The kernel reader's wait, on pipes standing in for the CPUs' files: a
// file that polls as an error (as the kernel makes a CPU's file poll that
// has no ring buffer) must leave the wait, or every wait returns at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "platform/posix/etw/kernel/tracefs_wait.h"

using namespace ksv_etw;

namespace {

struct Pipe {
    int Read = -1;
    int Write = -1;
    Pipe()
    {
        int fds[2];
        if (pipe(fds) == 0) {
            Read = fds[0];
            Write = fds[1];
        }
    }
    ~Pipe()
    {
        CloseRead();
        if (Write >= 0) {
            close(Write);
        }
    }
    void CloseRead()
    {
        if (Read >= 0) {
            close(Read);
        }
        Read = -1;
    }
};

struct Case {
    const char* Name;
    int Quiet;   // CPU files that are never ready
    int Broken;  // CPU files in error: write ends of pipes without a reader
    size_t WaitedOnAfter;
    bool OnReadinessAfter;
};

}  // namespace

TEST(TracefsWait, CpuFilesInErrorAreWaitedOnNoMore)
{
    // Without a reader the write end of a pipe polls as an error; a write
    // there would raise SIGPIPE, but none is made.
    const Case cases[] = {
        {"all quiet", 2, 0, 2, true},
        {"one in error", 1, 1, 1, true},
        {"all in error: a fixed period then", 0, 2, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<Pipe> pipes(c.Quiet + c.Broken);
        std::vector<int> cpuFds;
        for (int i = 0; i < c.Quiet + c.Broken; ++i) {
            ASSERT_GE(pipes[i].Read, 0);
            if (i < c.Quiet) {
                cpuFds.push_back(pipes[i].Read);
            } else {
                pipes[i].CloseRead();
                cpuFds.push_back(pipes[i].Write);
            }
        }
        TracefsWait wait;
        ASSERT_TRUE(wait.Open(cpuFds, true));
        EXPECT_EQ(wait.CpusWaitedOn(), cpuFds.size());
        // The wake ends the wait whatever the CPUs' files say.
        wait.Wake();
        wait.Wait(60000);
        EXPECT_EQ(wait.CpusWaitedOn(), c.WaitedOnAfter);
        EXPECT_EQ(wait.OnReadiness(), c.OnReadinessAfter);
    }
}
