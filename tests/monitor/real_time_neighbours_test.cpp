// The culprit tests' look for other processes' real-time threads bound to
// their processor: one of another process is found, named from /proc even
// with a bracket in its name, and this process's own are not.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/real_time_neighbours.h"

namespace {

constexpr int Priority = 7;

bool BindHere(int cpu)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_param param{};
    param.sched_priority = Priority;
    return sched_setaffinity(0, sizeof one, &one) == 0 && sched_setscheduler(0, SCHED_FIFO, &param) == 0;
}

// A process that is not this one's child (its parent ends at once), bound
// to `cpu` at SCHED_FIFO, until `hold` closes. Its pid, or -1.
pid_t StartStranger(int cpu, int& hold)
{
    int ready[2];
    int wait[2];
    if (pipe(ready) != 0 || pipe(wait) != 0) {
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        if (fork() == 0) {
            close(wait[1]);
            prctl(PR_SET_NAME, "ksv) neighbour");
            const pid_t self = BindHere(cpu) ? getpid() : -1;
            (void)!write(ready[1], &self, sizeof self);
            char byte;
            (void)!read(wait[0], &byte, 1);
            _exit(0);
        }
        _exit(0);
    }
    waitpid(child, nullptr, 0);
    close(ready[1]);
    close(wait[0]);
    pid_t stranger = -1;
    if (read(ready[0], &stranger, sizeof stranger) != sizeof stranger) {
        stranger = -1;
    }
    close(ready[0]);
    hold = wait[1];
    return stranger;
}

TEST(RealTimeNeighbours, FindsAnotherProcesssBoundThreadAndNotThisOnes)
{
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int cpu = 0;
    for (int each = 0; each < CPU_SETSIZE; ++each) {
        cpu = CPU_ISSET(each, &allowed) ? each : cpu;
    }
    // One of this process's own, bound there at the same priority.
    std::atomic<int> ownTid{0};
    std::atomic<bool> done{false};
    std::thread own([&] {
        ownTid.store(BindHere(cpu) ? static_cast<int>(syscall(SYS_gettid)) : -1);
        while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    while (ownTid.load() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int hold = -1;
    const pid_t stranger = ownTid.load() > 0 ? StartStranger(cpu, hold) : -1;
    if (stranger <= 0) {
        done.store(true);
        own.join();
        if (hold >= 0) {
            close(hold);
        }
        GTEST_SKIP() << "no SCHED_FIFO thread can be bound to processor " << cpu << " here";
    }

    bool foundStranger = false;
    bool foundOwn = false;
    for (const ksv_support::PinnedRealTimeThread& thread : ksv_support::PinnedRealTimeThreadsOn(cpu)) {
        foundOwn = foundOwn || thread.Pid == getpid();
        if (thread.Tid == stranger) {
            foundStranger = true;
            EXPECT_EQ(ksv_support::Describe(thread), "tid " + std::to_string(stranger) +
                                                         " (thread 'ksv) neighbour' of process ksv) neighbour (pid " +
                                                         std::to_string(stranger) + "), SCHED_FIFO 7)");
        }
    }
    EXPECT_TRUE(foundStranger);
    EXPECT_FALSE(foundOwn);

    ksv_support::RealTimeNeighbours neighbours(cpu);
    neighbours.Look();
    EXPECT_TRUE(neighbours.Seen(stranger));
    EXPECT_FALSE(neighbours.Seen(ownTid.load()));
    // The only processor allowed has one: none is free.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    std::string seen;
    EXPECT_EQ(ksv_support::ProcessorFreeOfRealTimeThreads(one, seen), -1);
    EXPECT_NE(seen.find("on processor " + std::to_string(cpu) + ": "), std::string::npos) << seen;
    EXPECT_NE(seen.find("tid " + std::to_string(stranger) + " "), std::string::npos) << seen;

    close(hold);
    done.store(true);
    own.join();
}

}  // namespace
