// The monitor's PipeWire process callback as a node's data thread runs it:
// no allocation, no lock and no system call once the first cycle has named
// the thread. The cycles run on a thread of the test under a seccomp filter
// that ends the process at any system call but write and exit, with a
// position as the server fills it in, and a capture running so that every
// cycle marks.
#include <gtest/gtest.h>
#include <spa/node/io.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "include/kestov.h"
#include "pipewire_cycle.h"
#include "support/thread_watch.h"

namespace fs = std::filesystem;

namespace {

constexpr int Cycles = 20000;

struct Counts {
    long allocations;
    long locks;
    uint64_t cycles;
    uint64_t dropouts;
};

// 0 when every cycle ran with system calls forbidden and the thread neither
// allocated nor locked, and the one late cycle counted as a dropout.
int CyclesUnderSeccomp()
{
    static monitor::ProcessState state;
    state.Kestov = {StartEngineDiagnostics, StopEngineDiagnostics, DiagnoseEngineAndReport, LogDiagnosticEvent,
                    SetThreadFriendlyName};
    StartEngineDiagnostics();
    int channel[2];
    if (pipe(channel) != 0) {
        return 3;
    }
    std::thread process([&] {
        static spa_io_position position{};
        position.clock.rate = SPA_FRACTION(1, 48000);
        position.clock.duration = 256;
        position.state = SPA_IO_POSITION_STATE_RUNNING;
        monitor::PipeWireCycle(state, &position);  // names the thread: system calls
        if (!ksv_watch::ForbidSystemCalls()) {
            syscall(SYS_exit, 4);
        }
        ksv_watch::StartCounting();
        for (int i = 0; i < Cycles; ++i) {
            // The frame time jumps once: a dropout, with its engine error.
            position.clock.position += i == Cycles / 2 ? 256 * 4 : 256;
            monitor::PipeWireCycle(state, &position);
        }
        const ksv_watch::Counts watched = ksv_watch::StopCounting();
        const Counts counts{watched.Allocations, watched.Locks, state.Watch.Counters.Cycles.load(),
                            state.Watch.Counters.Dropouts.load()};
        if (write(channel[1], &counts, sizeof(counts)) != sizeof(counts)) {
            syscall(SYS_exit, 5);
        }
        syscall(SYS_exit, 0);
    });
    Counts counts{-1, -1, 0, 0};
    const bool got = read(channel[0], &counts, sizeof(counts)) == sizeof(counts);
    process.join();
    DiagnoseEngineAndReport();
    return got && counts.allocations == 0 && counts.locks == 0 && counts.cycles == Cycles + 1 && counts.dropouts >= 1
               ? 0
               : 1;
}

TEST(MonitorPipeWireCycle, MarksWithoutSystemCallAllocationOrLock)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path() / "MarlowenKestov";
    fs::remove_all(folder);
    fs::create_directory(folder);
    EXPECT_EXIT(std::exit(CyclesUnderSeccomp()), ::testing::ExitedWithCode(0), "");
    fs::remove_all(folder);
}

}  // namespace
