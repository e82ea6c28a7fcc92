// What /proc says of a thread, in the verdict's words.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "proc_threads.h"

namespace {

TEST(ProcThreads, DescribesARunningThreadByItsNameAndProcess)
{
    std::atomic<int> tid{0};
    std::atomic<bool> done{false};
    // A name with an escape byte in it, as any process may choose.
    std::thread named([&] {
        pthread_setname_np(pthread_self(), "ksv-\x1b[2Jnamed");
        tid.store(static_cast<int>(syscall(SYS_gettid)));
        while (!done.load()) {
            std::this_thread::yield();
        }
    });
    while (tid.load() == 0) {
        std::this_thread::yield();
    }
    monitor::ThreadFacts facts;
    ASSERT_TRUE(monitor::LookUpThread(tid.load(), facts));
    EXPECT_EQ(facts.Pid, getpid());
    const std::string text = monitor::DescribeThread(facts);
    done.store(true);
    named.join();
    // SCHED_OTHER tells nothing and is left out.
    EXPECT_EQ(text, "tid " + std::to_string(facts.Tid) + ", thread 'ksv-?[2Jnamed' of process " + facts.ProcessName +
                        " (pid " + std::to_string(getpid()) + ")");
    // Gone once joined (thread ids are not handed out again this soon).
    EXPECT_FALSE(monitor::LookUpThread(tid.load(), facts));
}

TEST(ProcThreads, ARealTimeThreadShowsItsClassAndPriority)
{
    monitor::ThreadFacts facts;
    facts.Tid = 18765;
    facts.Name = "pipewire";
    facts.Pid = 18760;
    facts.ProcessName = "pipewire";
    facts.Policy = SCHED_FIFO;
    facts.Priority = 88;
    EXPECT_EQ(monitor::DescribeThread(facts), "tid 18765, thread 'pipewire' of process pipewire (pid 18760), SCHED_FIFO 88");
    facts.Policy = SCHED_BATCH;
    EXPECT_EQ(monitor::DescribeThread(facts), "tid 18765, thread 'pipewire' of process pipewire (pid 18760), SCHED_BATCH");
    EXPECT_EQ(monitor::DescribeEndedThread(18765), "tid 18765 (ended before the report)");
}

}  // namespace
