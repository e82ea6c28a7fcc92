// The monitor's process callback as the server's real-time thread runs it:
// no allocation, no lock and no system call. The calling thread runs the
// callback on a real client of a jackd of the test's own, under a seccomp
// filter that kills the process at any system call but write and exit,
// while this program counts the allocations and mutex locks on that thread.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "include/kestov.h"
#include "support/child_process.h"
#include "process_callback.h"
#include "support/thread_watch.h"

namespace fs = std::filesystem;

namespace {

constexpr int Cycles = 20000;

struct Counts {
    long allocations;
    long locks;
    uint64_t cycles;
};

// 0 when every cycle ran with system calls forbidden and the thread
// neither allocated nor locked.
int CycleUnderSeccomp(jack_client_t* client)
{
    static monitor::ProcessState state;
    state.Client = client;
    state.Kestov = {StartEngineDiagnostics, StopEngineDiagnostics, DiagnoseEngineAndReport, LogDiagnosticEvent,
                    SetThreadFriendlyName};
    state.Watch.SetSampleRate(jack_get_sample_rate(client));
    StartEngineDiagnostics();
    int channel[2];
    if (pipe(channel) != 0) {
        return 3;
    }
    std::thread process([&] {
        monitor::ProcessThreadStarts(&state);
        monitor::ProcessCycle(256, &state);  // the first marker on a thread learns its id
        if (!ksv_watch::ForbidSystemCalls()) {
            syscall(SYS_exit, 4);
        }
        ksv_watch::StartCounting();
        for (int i = 0; i < Cycles; ++i) {
            if (i % 100 == 50) {
                monitor::CountXrun(&state);  // the engine-error path too
            }
            monitor::ProcessCycle(256, &state);
        }
        const ksv_watch::Counts watched = ksv_watch::StopCounting();
        const Counts counts{watched.Allocations, watched.Locks, state.Watch.Counters.Cycles.load()};
        if (write(channel[1], &counts, sizeof(counts)) != sizeof(counts)) {
            syscall(SYS_exit, 5);
        }
        syscall(SYS_exit, 0);
    });
    Counts counts{-1, -1, 0};
    const bool got = read(channel[0], &counts, sizeof(counts)) == sizeof(counts);
    process.join();
    DiagnoseEngineAndReport();
    return got && counts.allocations == 0 && counts.locks == 0 && counts.cycles == Cycles + 1 ? 0 : 1;
}

TEST(MonitorProcessCallback, MarksWithoutSystemCallAllocationOrLock)
{
    if (ksv_support::FindProgram("jackd").empty()) {
        GTEST_SKIP() << "jackd is not installed (Debian: jackd2)";
    }
    const fs::path files = fs::temp_directory_path() / ("ksv-monitor-process-" + std::to_string(getpid()));
    fs::create_directories(files);
    const std::string server = "ksv-monitor-process-" + std::to_string(getpid());
    ksv_support::ChildProcess jackd;
    ASSERT_TRUE(jackd.Start({"jackd", "-n", server, "-d", "dummy", "-r", "48000", "-p", "256"}, {}, nullptr,
                            (files / "jackd.log").string()));
    jack_client_t* client = nullptr;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (client == nullptr && std::chrono::steady_clock::now() < until && jackd.Running()) {
        jack_status_t status{};
        client = jack_client_open("ksv-process-test", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                  &status, server.c_str());
        if (client == nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    if (client == nullptr) {
        jackd.End(SIGTERM, 10);
        const std::string log = jackd.Output();
        fs::remove_all(files);
        GTEST_SKIP() << "jackd did not start: " << log;
    }

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path() / "MarlowenKestov";
    fs::remove_all(folder);
    fs::create_directory(folder);
    // The death test's child runs this test again up to here, with a jackd
    // and a client of its own, which it ends before it exits.
    EXPECT_EXIT(
        {
            const int result = CycleUnderSeccomp(client);
            jack_client_close(client);
            jackd.End(SIGTERM, 10);
            std::exit(result);
        },
        ::testing::ExitedWithCode(0), "");
    fs::remove_all(folder);
    jack_client_close(client);
    jackd.End(SIGTERM, 10);
    fs::remove_all(files);
}

}  // namespace
