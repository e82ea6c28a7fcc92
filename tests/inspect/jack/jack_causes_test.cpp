// The inspector on reports of a real audio server: Debian's jackd with its
// dummy driver (256 frames at 48 kHz), started by the test under a name of
// its own, and a client of the test's that carries the library as a host
// does. Its process callback marks each buffer edge; a few times a second it
// also marks a video sync and then spins, or sleeps, 8 to 15 ms, or a
// real-time thread of the test spins as long on the engine's processor. The
// periods so marked must be given the cause that made them late.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <pthread.h>
#include <sched.h>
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
#include "support/host_fixture.h"
#include "verdict_text.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A cycle is 5.3 ms: an action every 60 cycles is three a second.
constexpr int ActionEvery = 60;
constexpr int WarmUpCycles = 120;
constexpr double CaptureSeconds = 4.0;

enum class Action { Spin, Sleep, Culprit };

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

// The last processor this process may run on; with `taskset -c 0,1`, 1.
int LastAllowedCpu()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return 0;
    }
    int last = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            last = cpu;
        }
    }
    return last;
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
};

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
    if (engine->What != Action::Culprit && engine->Cycle > WarmUpCycles && engine->Cycle % ActionEvery == 0) {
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
    bool StartServer(std::string& why)
    {
        const std::string log = (Tmp / "jackd.log").string();
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        std::vector<std::string> arguments = {"jackd", "-n", ServerName, "-d", "dummy", "-r", "48000", "-p", "256"};
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(&argument[0]);
        }
        argv.push_back(nullptr);
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        const int failed = posix_spawnp(&Server, "jackd", &files, nullptr, argv.data(), environ);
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
        if (!StartServer(why)) {
            return std::string();
        }
        Engine engine;
        engine.Kestov = &Kestov;
        engine.What = action;
        engine.Named = action == Action::Culprit;
        engine.Cpu = LastAllowedCpu();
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
        // engine's, on its processor.
        std::atomic<bool> running{true};
        std::atomic<bool> culpritReal{false};
        std::thread culprit;
        if (action == Action::Culprit) {
            culprit = std::thread([&] {
                PinTo(engine.Cpu);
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
        std::this_thread::sleep_for(std::chrono::duration<double>(CaptureSeconds));
        running.store(false);
        if (culprit.joinable()) {
            culprit.join();
        }
        jack_deactivate(Client);
        jack_client_close(Client);
        Client = nullptr;
        StopServer();
        Kestov.Stop();
        Kestov.Diagnose();
        EngineTid = engine.Tid.load();
        if (action == Action::Culprit && !culpritReal.load()) {
            why = "the culprit thread cannot take a real-time priority";
            return std::string();
        }
        std::vector<fs::path> reports;
        for (const auto& entry : fs::directory_iterator(ReportFolder)) {
            reports.push_back(entry.path());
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
        }
        return ReadFile(reports[0]);
    }

    // Checks the periods that an action made late, and prints the share
    // named rightly.
    void ExpectCause(Action action, inspect::Cause expected)
    {
        std::string why;
        const std::string text = Capture(action, why);
        if (text.empty()) {
            GTEST_SKIP() << why;
        }
        const inspect::Report report = inspect::ReadReport(text);
        if (report.Tallies.ThreadEvents == 0) {
            GTEST_SKIP() << "the kernel was not traced (no right to trace, or another capture holds the kernel logger)";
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
        std::string wrong;
        for (const inspect::LatePeriod& late : inspection.LatePeriods) {
            const inspect::Period& period = report.Periods[late.Period];
            if (period.VideoSyncs == 0 || !late.Late || !late.KernelEvents) {
                continue;
            }
            ++marked;
            const bool named = late.Why == expected &&
                               (expected != inspect::Cause::AnotherThread || late.Culprit == static_cast<uint32_t>(CulpritTid));
            if (named) {
                ++right;
            } else {
                wrong += "\n  " + LatePeriodText(report, late);
            }
        }
        std::printf("[ figures  ] %s: %zu of %zu late marked periods named rightly (%s); %zu late periods in all\n",
                    CauseName(expected), right, marked, CoverageText(inspection.Kernel).c_str(),
                    inspection.LatePeriods.size());
        if (!wrong.empty()) {
            std::printf("[ figures  ] named otherwise:%s\n", wrong.c_str());
        }
        if (marked == 0) {
            GTEST_SKIP() << "no marked period both ran late and fell inside the kernel trace's kept stretch ("
                         << CoverageText(inspection.Kernel) << ")";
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

}  // namespace
