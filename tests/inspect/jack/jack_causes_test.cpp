// The inspector on reports of a real audio server: Debian's jackd with its
// dummy driver (256 frames at 48 kHz), started by the test under a name of
// its own, and a client of the test's that carries the library as a host
// does. Its process callback marks each buffer edge; a few times a second it
// also marks a video sync and then spins, or sleeps, 8 to 15 ms, or a
// real-time thread of the test spins as long on the engine's processor. The
// periods so marked must be given the cause that made them late.
//
// With the schedule side file beside the report, the chains: the real-time
// thread on the server's processor instead, a lock of the engine's that a
// thread of low weight holds while a normal thread keeps it off its
// processor, page-ins of a file mapping dropped from memory, and write with
// fsync; the verdict must name the thread that held things up, or the disk.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "inspection.h"
#include "schedule_file.h"
#include "support/host_fixture.h"
#include "support/real_time_neighbours.h"
#include "verdict_text.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A cycle is 5.3 ms: an action every 60 cycles is three a second.
constexpr int ActionEvery = 60;
constexpr int WarmUpCycles = 120;
constexpr double CaptureSeconds = 4.0;

enum class Action { Spin, Sleep, Culprit, ServerCulprit, LockHolder, PageIn, Fsync };

constexpr size_t PageBytes = 4096;
constexpr size_t MappedPages = 16384;  // 64 MB: a few hundred page-ins a marked cycle, for a minute
constexpr size_t PagesPerCycle = 200;

int ThreadId()
{
    return static_cast<int>(syscall(SYS_gettid));
}

bool PinTo(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

cpu_set_t AllowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    return set;
}

// Another processor this process may run on: the nearest below `cpu`, else
// above; -1 when there is none.
int OtherAllowedCpu(int cpu)
{
    const cpu_set_t set = AllowedCpus();
    for (int below = cpu - 1; below >= 0; --below) {
        if (CPU_ISSET(below, &set)) {
            return below;
        }
    }
    for (int above = cpu + 1; above < CPU_SETSIZE; ++above) {
        if (CPU_ISSET(above, &set)) {
            return above;
        }
    }
    return -1;
}

void Spin(int ms)
{
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
    }
}

// What the process callback shares with the test.
struct Engine {
    KestovExports* Kestov = nullptr;
    Action What = Action::Spin;
    bool Named = false;
    int Cpu = 0;
    int Cycle = 0;
    std::minstd_rand Random{7};
    std::atomic<int> Tid{0};
    std::atomic<int> Actions{0};
    pthread_mutex_t* Lock = nullptr;  // LockHolder: taken every cycle
    unsigned char* Mapped = nullptr;  // PageIn
    size_t NextPage = 0;
    int File = -1;                    // Fsync
};

// Work the callback does in a marked cycle that waits on the disk.
void DiskWork(Engine& engine)
{
    if (engine.What == Action::PageIn) {
        // Pages far apart, so that read-ahead does not bring them in together.
        volatile unsigned sum = 0;
        for (size_t i = 0; i < PagesPerCycle && engine.NextPage < MappedPages; ++i) {
            sum += engine.Mapped[engine.NextPage * PageBytes];
            engine.NextPage += 7;
        }
        (void)sum;
    } else {
        // A journal commit a time: a fast disk takes a fraction of a
        // millisecond for each, a large write with one fsync less than that.
        static const std::vector<char> block(4096, 'k');
        for (int i = 0; i < 40; ++i) {
            if (write(engine.File, block.data(), block.size()) > 0) {
                fsync(engine.File);
            }
        }
    }
}

int Process(jack_nframes_t, void* argument)
{
    auto* engine = static_cast<Engine*>(argument);
    if (engine->Cycle == 0) {
        PinTo(engine->Cpu);
        engine->Tid.store(ThreadId());
        if (engine->Named) {
            engine->Kestov->Name("Jack Test Engine");
        }
    }
    engine->Kestov->Log(1);
    if (engine->Lock != nullptr) {
        // Marked where the engine finds the lock held: this period runs late.
        if (pthread_mutex_trylock(engine->Lock) != 0) {
            engine->Kestov->Log(2);
            pthread_mutex_lock(engine->Lock);
        }
        pthread_mutex_unlock(engine->Lock);
    }
    const bool marked = engine->Cycle > WarmUpCycles && engine->Cycle % ActionEvery == 0;
    if (marked && (engine->What == Action::PageIn || engine->What == Action::Fsync)) {
        engine->Kestov->Log(2);
        DiskWork(*engine);
        ++engine->Actions;
    }
    if ((engine->What == Action::Spin || engine->What == Action::Sleep) && marked) {
        engine->Kestov->Log(2);
        const int ms = 8 + static_cast<int>(engine->Random() % 8);
        if (engine->What == Action::Spin) {
            Spin(ms);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
        ++engine->Actions;
    }
    ++engine->Cycle;
    return 0;
}

// A host with the library loaded (report folder, TMP), and a jackd of its own.
class JackCauses : public HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ServerName = "kestov-inspect-" + std::to_string(getpid());
        // libjack tells of every try to reach a server not yet up.
        jack_set_error_function([](const char*) {});
        jack_set_info_function([](const char*) {});
    }

    void TearDown() override
    {
        if (Client != nullptr) {
            jack_client_close(Client);
        }
        StopServer();
        HostFixture::TearDown();
    }

    // False with the reason when the server does not come up.
    bool StartServer(std::string& why, int cpu = -1)
    {
        const std::string log = (Tmp / "jackd.log").string();
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        std::vector<std::string> arguments = {"jackd", "-n", ServerName, "-d", "dummy", "-r", "48000", "-p", "256"};
        if (cpu >= 0) {
            arguments.insert(arguments.begin(), {"taskset", "-c", std::to_string(cpu)});
        }
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(&argument[0]);
        }
        argv.push_back(nullptr);
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        const int failed = posix_spawnp(&Server, argv[0], &files, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        if (failed != 0) {
            Server = 0;
            why = "jackd cannot be started: " + std::string(std::strerror(failed));
            return false;
        }
        const auto until = Clock::now() + std::chrono::seconds(15);
        while (Clock::now() < until) {
            int status = 0;
            if (waitpid(Server, &status, WNOHANG) == Server) {
                Server = 0;
                why = "jackd exited at once (no real-time right?): " + ReadFile(log);
                return false;
            }
            jack_status_t opened;
            Client = jack_client_open("kestov-test", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                      &opened, ServerName.c_str());
            if (Client != nullptr) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        why = "jackd did not take a client within 15 s: " + ReadFile(log);
        return false;
    }

    void StopServer()
    {
        if (Server <= 0) {
            return;
        }
        kill(Server, SIGTERM);
        const auto until = Clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (waitpid(Server, &status, WNOHANG) == 0) {
            if (Clock::now() > until) {
                kill(Server, SIGKILL);
                waitpid(Server, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        Server = 0;
    }

    static std::string ReadFile(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Runs the server and the client for a capture; the report's text, or
    // empty with the reason to skip.
    std::string Capture(Action action, std::string& why)
    {
        Engine engine;
        engine.Kestov = &Kestov;
        engine.What = action;
        engine.Named = action == Action::Culprit;
        // The last processor that no other process's real-time thread is
        // bound to (with `taskset -c 0,1`, 1): another suite's culprit there
        // would hold the engine off too.
        std::string taken;
        engine.Cpu = ksv_support::ProcessorFreeOfRealTimeThreads(AllowedCpus(), taken);
        if (engine.Cpu < 0) {
            why = "every processor has a real-time thread of another process bound to it: " + taken;
            return std::string();
        }
        // The server's processor, where the culprit spins; the holder's.
        const int otherCpu = OtherAllowedCpu(engine.Cpu);
        if (action != Action::Spin && action != Action::Sleep && action != Action::Culprit && otherCpu < 0) {
            why = "one processor only: the chain needs the engine's and another";
            return std::string();
        }
        if (!StartServer(why, action == Action::ServerCulprit ? otherCpu : -1)) {
            return std::string();
        }
        pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
        if (action == Action::LockHolder) {
            engine.Lock = &lock;
            LongestHoldUs.store(0);
        }
        if (!PrepareDisk(action, engine, why)) {
            return std::string();
        }
        if (jack_set_process_callback(Client, Process, &engine) != 0) {
            why = "the client takes no process callback";
            return std::string();
        }
        Kestov.Start();
        if (jack_activate(Client) != 0) {
            Kestov.Stop();
            why = "the client cannot be activated";
            return std::string();
        }

        // The culprit: a real-time thread of higher priority than the
        // engine's, on its processor (or on the server's).
        std::atomic<bool> running{true};
        std::atomic<bool> culpritReal{false};
        std::thread culprit;
        std::thread holder;
        if (action == Action::LockHolder) {
            holder = std::thread([&] { HoldTheLock(lock, otherCpu, running); });
            culprit = std::thread([&] { KeepTheHolderOff(otherCpu, running); });
        }
        if (action == Action::Culprit || action == Action::ServerCulprit) {
            culprit = std::thread([&] {
                PinTo(action == Action::Culprit ? engine.Cpu : otherCpu);
                sched_param parameter{};
                parameter.sched_priority = 90;
                culpritReal.store(pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter) == 0);
                CulpritTid.store(ThreadId());
                std::minstd_rand random(11);
                std::this_thread::sleep_for(std::chrono::milliseconds(700));
                while (running.load()) {
                    Kestov.Log(2);
                    Spin(8 + static_cast<int>(random() % 8));
                    ++Culprits;
                    std::this_thread::sleep_for(std::chrono::milliseconds(300 + random() % 40));
                }
            });
        }
        // Meanwhile, who else binds a real-time thread to the two processors.
        Neighbours = {ksv_support::RealTimeNeighbours(engine.Cpu), ksv_support::RealTimeNeighbours(otherCpu)};
        const auto captured = Clock::now() + std::chrono::duration<double>(CaptureSeconds);
        while (Clock::now() < captured) {
            for (ksv_support::RealTimeNeighbours& neighbours : Neighbours) {
                neighbours.Look();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        running.store(false);
        if (culprit.joinable()) {
            culprit.join();
        }
        if (holder.joinable()) {
            holder.join();
        }
        jack_deactivate(Client);
        jack_client_close(Client);
        Client = nullptr;
        StopServer();
        Kestov.Stop();
        Kestov.Diagnose();
        EngineTid = engine.Tid.load();
        if (engine.Mapped != nullptr) {
            munmap(engine.Mapped, MappedPages * PageBytes);
        }
        if (engine.File >= 0) {
            close(engine.File);
        }
        if ((action == Action::Culprit || action == Action::ServerCulprit) && !culpritReal.load()) {
            why = "the culprit thread cannot take a real-time priority";
            return std::string();
        }
        std::vector<fs::path> reports;
        for (const auto& entry : fs::directory_iterator(ReportFolder)) {
            if (entry.path().extension() == ".txt") {
                reports.push_back(entry.path());
            }
        }
        if (reports.size() != 1) {
            why = "no report was written";
            return std::string();
        }
        // To look at a report by hand: KESTOV_JACK_REPORT=<file>.
        // The engine's and the culprit's thread ids beside it, in <file>.tids.
        if (const char* keep = std::getenv("KESTOV_JACK_REPORT")) {
            std::error_code ignored;
            fs::copy_file(reports[0], keep, fs::copy_options::overwrite_existing, ignored);
            std::ofstream(std::string(keep) + ".tids") << EngineTid << ' ' << CulpritTid.load() << '\n';
            fs::copy_file(inspect::SchedulePath(reports[0].string()), inspect::SchedulePath(keep),
                          fs::copy_options::overwrite_existing, ignored);
        }
        ReportPath = reports[0].string();
        std::string text = ReadFile(reports[0]);
        if (text.empty()) {
            why = "the report is empty: the capture did not start (another capture holds the kernel logger?)";
        }
        return text;
    }

    // A file mapping whose pages are dropped from memory, or a file to write.
    bool PrepareDisk(Action action, Engine& engine, std::string& why)
    {
        if (action != Action::PageIn && action != Action::Fsync) {
            return true;
        }
        const std::string path = (Tmp / (action == Action::PageIn ? "mapped.bin" : "written.bin")).string();
        engine.File = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (engine.File < 0) {
            why = "cannot create " + path;
            return false;
        }
        if (action == Action::Fsync) {
            return true;
        }
        const std::vector<char> block(1 << 20, 'm');
        for (size_t written = 0; written < MappedPages * PageBytes; written += block.size()) {
            if (write(engine.File, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
                why = "cannot fill " + path;
                return false;
            }
        }
        fsync(engine.File);
        void* mapped = mmap(nullptr, MappedPages * PageBytes, PROT_READ, MAP_SHARED, engine.File, 0);
        if (mapped == MAP_FAILED) {
            why = "cannot map " + path;
            return false;
        }
        engine.Mapped = static_cast<unsigned char*>(mapped);
        madvise(mapped, MappedPages * PageBytes, MADV_RANDOM);
        // Clean pages of a file no one maps leave the page cache at once.
        posix_fadvise(engine.File, 0, 0, POSIX_FADV_DONTNEED);
        return true;
    }

    // Takes the engine's lock a few times a second and does 1 ms of work
    // holding it, at the lowest weight of a thread, on `cpu`.
    static void HoldTheLock(pthread_mutex_t& lock, int cpu, std::atomic<bool>& running)
    {
        PinTo(cpu);
        // The lowest weight there is: a normal thread beside it leaves it
        // almost nothing.
        sched_param parameter{};
        if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &parameter) != 0) {
            setpriority(PRIO_PROCESS, static_cast<id_t>(ThreadId()), 19);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        while (running.load()) {
            pthread_mutex_lock(&lock);
            HolderHas.store(true);
            const auto taken = Clock::now();
            timespec start{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
            for (;;) {
                timespec now{};
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
                if ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) > 1000000L) {
                    break;
                }
            }
            HolderHas.store(false);
            pthread_mutex_unlock(&lock);
            const auto held = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - taken).count();
            if (held > LongestHoldUs.load()) {
                LongestHoldUs.store(held);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    }

    // A normal thread (nice 0) that spins 8 to 15 ms on the holder's
    // processor while the holder holds the lock: the holder gets almost none of it.
    void KeepTheHolderOff(int cpu, std::atomic<bool>& running)
    {
        PinTo(cpu);
        CulpritTid.store(ThreadId());
        std::minstd_rand random(13);
        while (running.load()) {
            if (!HolderHas.load()) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            Spin(8 + static_cast<int>(random() % 8));
            ++Culprits;
            while (HolderHas.load() && running.load()) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
    }

    // Checks the periods that an action made late, and prints the share
    // named rightly. The chain's kinds need the schedule beside the report;
    // the others are read with it where the library writes one.
    void ExpectCause(Action action, inspect::Cause expected, bool needsSchedule = false)
    {
        std::string why;
        const std::string text = Capture(action, why);
        if (text.empty()) {
            GTEST_SKIP() << why;
        }
        inspect::Report report = inspect::ReadReport(text);
        if (report.Tallies.ThreadEvents == 0) {
            GTEST_SKIP() << "the kernel was not traced (no right to trace, or another capture holds the kernel logger)";
        }
        if (!inspect::AddScheduleFile(ReportPath, report) && needsSchedule) {
            GTEST_SKIP() << "the library wrote no schedule beside the report (this build does not record one)";
        }
        const bool engineSeen = std::any_of(report.Switches.begin(), report.Switches.end(), [this](const inspect::SwitchLine& line) {
            return line.Old == static_cast<uint32_t>(EngineTid) || line.New == static_cast<uint32_t>(EngineTid);
        });
        if (!engineSeen) {
            GTEST_SKIP() << "the kernel trace kept no context switch of the engine's thread (a gap on its processor)";
        }
        const inspect::Inspection inspection = inspect::Inspect(report, inspect::InspectOptions());

        size_t marked = 0;
        size_t right = 0;
        size_t heldByOthers = 0;  // waited for a thread that another process's thread kept off
        // Held up by a real-time thread another process bound there, or,
        // after its waits on the disk, by another process's thread.
        size_t heldElsewhere = 0;
        std::string wrong;
        for (const inspect::LatePeriod& late : inspection.LatePeriods) {
            const inspect::Period& period = report.Periods[late.Period];
            if (period.VideoSyncs == 0 || !late.Late || !late.KernelEvents) {
                continue;
            }
            ++marked;
            const bool wantsCulprit = expected == inspect::Cause::AnotherThread || expected == inspect::Cause::WokenLate ||
                                      expected == inspect::Cause::WaitedForThread;
            const bool named = late.Why == expected && (!wantsCulprit || late.Culprit == static_cast<uint32_t>(CulpritTid));
            if (named) {
                ++right;
            } else {
                wrong += "\n  " + LatePeriodText(report, late);
                const int64_t process = late.HasCulprit ? inspect::ProcessOf(report, late.Culprit) : inspect::NoValue;
                if (late.Why == expected && process != inspect::NoValue && process != getpid()) {
                    ++heldByOthers;
                }
                const bool stranger = late.HasCulprit && late.Culprit != static_cast<uint32_t>(CulpritTid) &&
                                      std::any_of(Neighbours.begin(), Neighbours.end(),
                                                  [&](const auto& n) { return n.Seen(static_cast<int>(late.Culprit)); });
                const inspect::EngineSchedule& states = late.States.Period;
                const bool waitedOnTheDisk = late.States.Known &&
                                             (action == Action::PageIn ? states.PageIns : states.DiskWaits) > 0;
                const bool heldAfterTheDisk = expected == inspect::Cause::Disk && waitedOnTheDisk &&
                                              late.Why == inspect::Cause::AnotherThread &&
                                              process != inspect::NoValue && process != getpid();
                heldElsewhere += stranger || heldAfterTheDisk ? 1 : 0;
            }
        }
        std::printf("[ figures  ] %s: %zu of %zu late marked periods named rightly (%s); %zu late periods in all\n",
                    CauseName(expected), right, marked, CoverageText(inspection.Kernel).c_str(),
                    inspection.LatePeriods.size());
        if (!wrong.empty()) {
            std::printf("[ figures  ] named otherwise:%s\n", wrong.c_str());
        }
        if (action == Action::LockHolder) {
            std::printf("[ figures  ] the lock holder held the lock up to %lld us\n", LongestHoldUs.load());
        }
        if (marked == 0) {
            GTEST_SKIP() << "no marked period both ran late and fell inside the kernel trace's kept stretch ("
                         << CoverageText(inspection.Kernel) << ")";
        }
        // The lock holder runs at the lowest weight: on a loaded machine any
        // other program's thread keeps it off too, for far longer than the
        // culprit's 15 ms at most. Then the verdict rightly names that
        // thread, and the case cannot be told here; the holder's own clock
        // says so, whatever the verdict.
        const bool loadHeldTheHolder = action == Action::LockHolder && LongestHoldUs.load() > 3 * 15000;
        if (right * 2 < marked && loadHeldTheHolder && heldByOthers == marked - right) {
            GTEST_SKIP() << "the machine's load kept the lock holder off its processor (it held the lock up to "
                         << LongestHoldUs.load() / 1000 << " ms), which the verdict says:" << wrong;
        }
        // Another suite's culprit, bound to the engine's processor (or the
        // server's) while this capture ran, rightly takes the blame for the
        // periods it held up; they tell nothing of the action's verdict. So
        // for an engine that waits on the disk again and again: on a kernel
        // that does not preempt system calls, each wake-up may find another
        // program's thread in a long one on its processor, and on a loaded
        // machine the engine then stands ready longer than it waited.
        if (right * 2 < marked && heldElsewhere == marked - right) {
            std::string seen = Neighbours[0].Text();
            seen += (seen.empty() || Neighbours[1].Text().empty() ? "" : "; ") + Neighbours[1].Text();
            GTEST_SKIP() << "other processes' threads held the engine's processor (real-time threads bound to this "
                            "test's processors: "
                         << (seen.empty() ? "none" : seen) << "), which the verdict says:" << wrong;
        }
        EXPECT_EQ(inspection.EngineThread, static_cast<uint32_t>(EngineTid)) << EngineText(report, inspection.Engine);
        // A loaded machine adds causes of its own now and then (another
        // process's real-time thread on the engine's processor); with a
        // handful of periods a run, at least half must be named rightly.
        EXPECT_GE(right * 2, marked) << right << " of " << marked << " named rightly:" << wrong;
    }

    jack_client_t* Client = nullptr;
    pid_t Server = 0;
    std::string ServerName;
    int EngineTid = 0;
    std::atomic<int> CulpritTid{0};
    std::atomic<int> Culprits{0};
    std::string ReportPath;
    // The engine's processor's and the server's, watched over the capture.
    std::vector<ksv_support::RealTimeNeighbours> Neighbours{ksv_support::RealTimeNeighbours(-1),
                                                            ksv_support::RealTimeNeighbours(-1)};
    static inline std::atomic<bool> HolderHas{false};
    static inline std::atomic<long long> LongestHoldUs{0};  // from taking the lock to letting it go
};

TEST_F(JackCauses, ASpinningCallbackIsTheEnginesOwnWork)
{
    ExpectCause(Action::Spin, inspect::Cause::EngineWork);
}

TEST_F(JackCauses, ASleepingCallbackIsTheEngineWaiting)
{
    ExpectCause(Action::Sleep, inspect::Cause::EngineWaited);
}

TEST_F(JackCauses, AHigherPriorityThreadOnTheEnginesProcessorIsAnotherThread)
{
    ExpectCause(Action::Culprit, inspect::Cause::AnotherThread);
}

struct ChainCase {
    const char* Name;
    Action What;
    inspect::Cause Expected;
};

const ChainCase ChainCases[] = {
    {"TheServersThreadHeldOff", Action::ServerCulprit, inspect::Cause::WokenLate},
    {"ALockHolderHeldOff", Action::LockHolder, inspect::Cause::WaitedForThread},
    {"PageIns", Action::PageIn, inspect::Cause::Disk},
    {"WriteAndFsync", Action::Fsync, inspect::Cause::Disk},
};

class JackChains : public JackCauses, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(JackChains, TheVerdictNamesWhatHeldTheEngineUp)
{
    ExpectCause(GetParam().What, GetParam().Expected, true);
}

INSTANTIATE_TEST_SUITE_P(Kinds, JackChains, ::testing::ValuesIn(ChainCases),
                         [](const ::testing::TestParamInfo<ChainCase>& param) { return std::string(param.param.Name); });

}  // namespace
