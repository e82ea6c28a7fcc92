// What /proc says of a thread, in the verdict's words.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "proc_threads.h"
#include "proc_thread_files.h"

namespace {

// A stat line as the kernel writes it: tid, name in parentheses, the state,
// then fields 4 to 52 with the real-time priority at 40 and the policy at 41.
std::string StatLine(const std::string& name, const std::string& rtPriority, const std::string& policy)
{
    std::string line = "4242 (" + name + ") S";
    for (int field = 4; field <= 52; ++field) {
        line += " " + (field == 40 ? rtPriority : field == 41 ? policy : std::to_string(field));
    }
    return line + "\n";
}

// A thread of this process under a name of the test's choosing, running
// until End (or the end of the test, an assertion's included).
class NamedThread {
public:
    explicit NamedThread(const char* name)
        : Thread([this, name] {
              pthread_setname_np(pthread_self(), name);
              Id.store(static_cast<int>(syscall(SYS_gettid)));
              while (!Done.load()) {
                  std::this_thread::yield();
              }
          })
    {
        while (Id.load() == 0) {
            std::this_thread::yield();
        }
    }
    ~NamedThread() { End(); }
    int Tid() const { return Id.load(); }
    void End()
    {
        Done.store(true);
        if (Thread.joinable()) {
            Thread.join();
        }
    }

private:
    std::atomic<int> Id{0};
    std::atomic<bool> Done{false};
    std::thread Thread;
};

TEST(ProcThreads, DescribesARunningThreadByItsNameAndProcess)
{
    // A name with an escape byte in it, as any process may choose.
    NamedThread named("ksv-\x1b[2Jnamed");
    monitor::ThreadFacts facts;
    ASSERT_TRUE(monitor::LookUpThread(named.Tid(), facts));
    EXPECT_EQ(facts.Pid, getpid());
    const std::string text = monitor::DescribeThread(facts);
    named.End();
    // SCHED_OTHER tells nothing and is left out.
    EXPECT_EQ(text, "tid " + std::to_string(facts.Tid) + ", thread 'ksv-?[2Jnamed' of process " + facts.ProcessName +
                        " (pid " + std::to_string(getpid()) + ")");
    // Gone once joined (thread ids are not handed out again this soon).
    EXPECT_FALSE(monitor::LookUpThread(named.Tid(), facts));
}

// A name that closes its parentheses and ends its line, as any process may
// choose: the stat line's fields still come from after the real name.
TEST(ProcThreads, ReadsAThreadWhoseNameBreaksItsStatLine)
{
    NamedThread named("ksv)\n1 2 3");
    monitor::ThreadFacts facts;
    ASSERT_TRUE(monitor::LookUpThread(named.Tid(), facts));
    EXPECT_EQ(facts.Name, "ksv)");
    EXPECT_EQ(facts.Policy, SCHED_OTHER);
    EXPECT_EQ(facts.Priority, 0);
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

TEST(ProcThreadFiles, StatGivesPolicyAndPriorityAfterTheLastParenthesis)
{
    struct Case {
        const char* what;
        std::string stat;
        int policy;
        int priority;
    };
    const Case cases[] = {
        {"a plain name", StatLine("pipewire", "88", "1"), SCHED_FIFO, 88},
        {"spaces and parentheses in the name", StatLine("a) 7 (b) 9", "20", "2"), SCHED_RR, 20},
        {"a line end in the name", StatLine("x)\n1 2 3", "0", "3"), SCHED_BATCH, 0},
        {"cut short after the name", "4242 (x)", -1, 0},
        {"cut short before the policy", "4242 (x) S 4 5 6", -1, 0},
        {"no parenthesis", "4242 x S", -1, 0},
        {"numbers past an int", StatLine("x", "99999999999", "18446744073709551615"), -1, 0},
        {"empty", "", -1, 0},
    };
    for (const Case& c : cases) {
        monitor::ThreadFacts facts;
        monitor::ParseStatScheduling(c.stat, facts);
        EXPECT_EQ(facts.Policy, c.policy) << c.what;
        EXPECT_EQ(facts.Priority, c.priority) << c.what;
    }
}

TEST(ProcThreadFiles, StatusCommAndEntryNames)
{
    const std::pair<std::string, int> statuses[] = {
        {"Name:\tx\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t18760\nPid:\t18765\n", 18760},
        {"Name:\tTgid: 5\nTgid:\t7", 7},  // a name cannot forge the line: status escapes it
        {"Name:\tx\nPid:\t18765\n", 0},
        {"Tgid:\t99999999999\n", 0},
        {"Tgid:", 0},
        {"", 0},
    };
    for (const auto& [status, pid] : statuses) {
        EXPECT_EQ(monitor::ParseStatusProcess(status), pid) << status;
    }

    std::string name = "kept";
    EXPECT_FALSE(monitor::ParseComm("", name));
    EXPECT_EQ(name, "kept");
    ASSERT_TRUE(monitor::ParseComm("ksv)\n1 2\n", name));
    EXPECT_EQ(name, "ksv)");
    ASSERT_TRUE(monitor::ParseComm("\n", name));
    EXPECT_EQ(name, "");

    const std::pair<const char*, int> entries[] = {{"18760", 18760}, {"0", 0},       {"self", 0},
                                                   {"12a", 0},       {"", 0},        {"2147483647", 2147483647},
                                                   {"2147483648", 0}, {"-5", 0}};
    for (const auto& [entry, id] : entries) {
        int parsed = 0;
        EXPECT_EQ(monitor::ParseProcId(entry, parsed), id != 0) << entry;
        EXPECT_EQ(parsed, id) << entry;
    }
}

}  // namespace
