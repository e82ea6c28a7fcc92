// The schedule beside a report of the real kernel: a thread that sleeps on
// a futex until a known thread wakes it, is preempted by a spinner on its
// processor, waits on the disk in fsync and for page-ins through a mapping
// must show so, with its name and process.
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "support/kernel_tracing.h"
#include "support/host_fixture.h"

namespace {

class KernelSchedule : public HostFixture {
protected:
    kernel_test::RealKernelSource Real;
};

uint32_t ThreadId()
{
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

std::string Hex(uint32_t value)
{
    std::ostringstream text;
    text << std::hex << value;
    return text.str();
}

long Futex(std::atomic<int>& word, int operation, int value)
{
    return syscall(SYS_futex, reinterpret_cast<int*>(&word), operation, value, nullptr, nullptr, 0);
}

void Spin(std::chrono::milliseconds length)
{
    const auto until = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < until) {
    }
}

bool OnProcessor(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

std::vector<std::vector<std::string>> Lines(const std::string& text)
{
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        std::string field;
        while (std::getline(split, field, '\t')) {
            fields.push_back(field);
        }
        lines.push_back(fields);
    }
    return lines;
}

}  // namespace

TEST_F(KernelSchedule, SideFileTellsFutexWaitPreemptionDiskWaitPageInAndTheWaker)
{
    SKIP_WITHOUT_KERNEL_CAPTURE();
    const int cpu = sched_getcpu();
    Kestov.Start();
    std::atomic<bool> running{true};
    std::thread engine([&] {
        while (running.load()) {
            Kestov.Log(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    std::atomic<int> word{0};
    std::atomic<uint32_t> waiterId{0};
    std::atomic<uint32_t> wakerId{0};
    std::atomic<uint32_t> spinnerId{0};
    std::atomic<int> phase{0};
    bool synced = false;
    int pagedIn = 0;
    std::thread waiter([&] {
        pthread_setname_np(pthread_self(), "sched-waiter");
        waiterId.store(ThreadId());
        // 1: asleep on the futex until the waker's wake-up.
        while (word.load() == 0) {
            Futex(word, FUTEX_WAIT_PRIVATE, 0);
        }
        // 2: on one processor with a spinner, preempted by it.
        if (OnProcessor(cpu)) {
            phase.store(1);
            Spin(std::chrono::milliseconds(150));
        }
        phase.store(2);
        // 3: waiting on the disk for its own writes.
        const fs::path file = Tmp / "sched.bin";
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            std::vector<char> block(1 << 20, 7);
            for (int i = 0; i < 8; ++i) {
                synced = write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size()) &&
                         fsync(fd) == 0;
            }
            close(fd);
        }
        // 4: page-ins: the file's pages dropped from the cache, then read
        // through a mapping, a page a fault (no read-ahead).
        const size_t size = 8u << 20;
        const int in = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (synced && in >= 0 && posix_fadvise(in, 0, 0, POSIX_FADV_DONTNEED) == 0) {
            void* mapping = mmap(nullptr, size, PROT_READ, MAP_SHARED, in, 0);
            if (mapping != MAP_FAILED) {
                madvise(mapping, size, MADV_RANDOM);
                const auto* bytes = static_cast<const volatile char*>(mapping);
                for (size_t at = 0; at < size; at += 16 * 4096) {
                    pagedIn = pagedIn + bytes[at];
                }
                munmap(mapping, size);
            }
        }
        if (in >= 0) {
            close(in);
        }
        phase.store(3);
        // Alive until the capture has ended, as an engine's thread is: the
        // kernel reader looks a thread up in /proc when it reads its
        // first event, which may be a second later.
        while (word.load() != 2) {
            Futex(word, FUTEX_WAIT_PRIVATE, 1);
        }
    });
    std::thread waker([&] {
        pthread_setname_np(pthread_self(), "sched-waker");
        wakerId.store(ThreadId());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        word.store(1);
        Futex(word, FUTEX_WAKE_PRIVATE, 1);
    });
    std::thread spinner([&] {
        spinnerId.store(ThreadId());
        while (phase.load() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (OnProcessor(cpu)) {
            while (phase.load() == 1) {
            }
        }
    });
    waker.join();
    while (phase.load() != 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    spinner.join();
    running.store(false);
    engine.join();
    Kestov.Stop();
    word.store(2);
    Futex(word, FUTEX_WAKE_PRIVATE, 1);
    waiter.join();
    Kestov.Diagnose();

    const std::vector<fs::path> reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    fs::path schedulePath = reports[0];
    schedulePath.replace_extension(".sched");
    ASSERT_TRUE(fs::exists(schedulePath)) << "no schedule beside " << reports[0];
    const std::string text = Read(schedulePath);
    if (std::getenv("KESTOV_KEEP_SCHEDULE") != nullptr) {
        fs::copy_file(schedulePath, std::getenv("KESTOV_KEEP_SCHEDULE"), fs::copy_options::overwrite_existing);
    }
    const auto lines = Lines(text);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::vector<std::string>{"Kestov schedule 1"});
    EXPECT_EQ(lines[1], (std::vector<std::string>{"rate", "1000000000"}));

    const std::string self = Hex(waiterId.load());
    const std::string wakerTid = Hex(wakerId.load());
    std::set<std::string> states;  // "<state> <reason>" of the waiter's switches out
    bool woken = false;
    std::vector<std::string> name;
    size_t edges = 0;
    for (const auto& fields : lines) {
        if (fields.size() == 9 && fields[0] == "switch" && fields[3] == self) {
            states.insert(fields[5] + " " + fields[6]);
        } else if (fields.size() == 6 && fields[0] == "wake" && fields[2] == wakerTid && fields[3] == self) {
            woken = true;
        } else if (fields.size() == 7 && fields[0] == "thread" && fields[1] == self) {
            name = fields;  // the last line is its name: first seen, it may have had its creator's
        } else if (!fields.empty() && fields[0] == "edge") {
            ++edges;
        }
    }
    std::string seen;
    for (const std::string& state : states) {
        seen += "[" + state + "] ";
    }
    EXPECT_GT(edges, 10u);
    std::string process = Read(fs::path("/proc/self/comm"));
    process.resize(process.size() - 1);  // its line end
    // Its nice value is the process's, which it inherited.
    const int nice = getpriority(PRIO_PROCESS, 0);
    EXPECT_EQ(name, (std::vector<std::string>{"thread", self, std::to_string(getpid()), "SCHED_OTHER", std::to_string(nice),
                                              "sched-waiter", process}));
    EXPECT_TRUE(woken) << "no wake-up of the waiter by the waker";
    EXPECT_EQ(states.count("wait user"), 1u) << seen;
    EXPECT_EQ(states.count("ready -"), 1u) << "never preempted on its processor: " << seen;
    struct statfs filesystem {};
    const bool onDisk = statfs(Tmp.c_str(), &filesystem) == 0 && filesystem.f_type != 0x01021994;  // not tmpfs
    if (!synced || !onDisk) {
        std::printf("[ NOTE     ] the temporary folder has no disk under it: no disk wait to look for\n");
    } else {
        EXPECT_EQ(states.count("disk io"), 1u) << "fsync never waited for its own writes: " << seen;
        EXPECT_EQ(states.count("disk pagein"), 1u) << "no page-in through the mapping: " << seen;
    }
}
