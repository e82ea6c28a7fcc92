// kestov-monitor against a jackd of its own (dummy backend, 256 frames at
// 48000 Hz): its CPU per second while it waits for a dropout, against a
// minimal JACK client's (jack_simple_client, which only fills its buffers)
// in the same run; and the time from a dropout to its verdict, against the
// --after delay it waits on purpose. A dropout is made by a thread at a
// higher real-time priority on the processor of the monitor's process
// thread, spinning 30 ms.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "support/child_process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ksv_support::ChildProcess;

namespace {

// Measured once for each process, after a 2 s warm-up, so the idle benchmark takes at least 44 s:
// 2 * (2 + 20).
constexpr double IdleSeconds = 20;
constexpr double AfterSeconds = 3;

// Adds user and system time and turns clock ticks into seconds: at 100 ticks a second, 150 and 50
// ticks give 2 s. A process that has gone leaves nothing to read, so no parenthesis is found and
// the result is -1.
double CpuSeconds(pid_t pid)
{
    // utime and stime, fields 14 and 15, after the name in parentheses.
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The last parenthesis, since the process name may itself hold spaces or parentheses that
    // would shift the fields.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    // What follows the name and a space starts at field 3, the state, hence the count from 3.
    for (int number = 3; fields >> field && number <= 15; ++number) {
        if (number >= 14) {
            ticks += std::stod(field);
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Polls the captured output every 20 ms and gives up early when the process ends.
bool WaitFor(ChildProcess& process, const std::string& text, double seconds)
{
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until && process.Running()) {
        if (process.Output().find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One more look, for text that arrived between the last poll and the deadline or the process's
    // end.
    return process.Output().find(text) != std::string::npos;
}

// CPU seconds per second of the process over IdleSeconds, after a warm-up.
double CpuPerSecond(ChildProcess& process)
{
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double before = CpuSeconds(process.Pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(IdleSeconds));
    const double after = CpuSeconds(process.Pid);
    // Divides by the time that really passed, as a sleep may overrun. 0.1 s of processor time over
    // 20 s gives 0.005, shown as 5 ms per second.
    return (after - before) / std::chrono::duration<double>(Clock::now() - start).count();
}

struct Setup {
    fs::path Folder;
    std::string Server;
    ChildProcess Jackd;
    bool Ready = false;
    // Set when the launch itself fails. If jackd starts but is gone by the check in StartJackd,
    // this stays empty and the callers use their own message.
    std::string Why;
};

bool StartJackd(Setup& setup)
{
    // The process id keeps the folder and the server name apart from those of another run at the
    // same time.
    setup.Folder = fs::temp_directory_path() / ("ksv-bench-monitor-" + std::to_string(getpid()));
    fs::create_directories(setup.Folder / "bin");
    setup.Server = "ksv-bench-monitor-" + std::to_string(getpid());
    if (!setup.Jackd.Start({"jackd", "-n", setup.Server, "-R", "-P", "70", "-d", "dummy", "-r", "48000", "-p", "256"},
                           {}, nullptr, (setup.Folder / "jackd.log").string())) {
        setup.Why = "jackd cannot be started";
        return false;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // The monitor from a folder of its own, its reports there.
    fs::copy_file(KESTOV_MONITOR_PATH, setup.Folder / "bin" / "kestov-monitor");
    fs::create_symlink(KESTOV_LIBRARY_PATH, setup.Folder / "bin" / "libkestov.so");
    // Catches a jackd that was launched but ended during the two seconds above.
    return setup.Jackd.Running();
}

void BM_MonitorIdleCpu(benchmark::State& state)
{
    Setup setup;
    if (!StartJackd(setup)) {
        state.SkipWithError(setup.Why.empty() ? "jackd did not start" : setup.Why.c_str());
        return;
    }
    for (auto _ : state) {
        ChildProcess baseline;
        if (!baseline.Start({"jack_simple_client", "ksv-bench-baseline", setup.Server}, {}, nullptr,
                            (setup.Folder / "baseline.log").string())) {
            state.SkipWithError("jack_simple_client cannot be started");
            // Leaves the loop instead of returning, so that jackd is still ended and the folder
            // removed below.
            break;
        }
        const double baselineCpu = CpuPerSecond(baseline);
        // The baseline ends before the monitor starts, so the two are measured in turn on the same
        // server and do not disturb each other.
        baseline.End(SIGTERM, 10);
        ChildProcess monitor;
        monitor.Start({(setup.Folder / "bin" / "kestov-monitor").string(), "-s", setup.Server}, {{"KESTOV_KERNEL_SOURCE", ""}},
                      nullptr, (setup.Folder / "monitor.log").string());
        if (!WaitFor(monitor, "kestov-monitor: process thread", 20)) {
            state.SkipWithError("the monitor did not attach");
            break;
        }
        const double monitorCpu = CpuPerSecond(monitor);
        // A dropout would set the monitor to work and its figure would no longer be an idle one;
        // the counter shows 0 then.
        const bool quiet = monitor.Output().find(" xrun ") == std::string::npos;
        monitor.End(SIGINT, 120);
        state.SetIterationTime(IdleSeconds);
        state.counters["monitor_cpu_ms_per_s"] = monitorCpu * 1e3;
        state.counters["baseline_cpu_ms_per_s"] = baselineCpu * 1e3;
        // The baseline can read 0 if it used less than one clock tick over the span.
        state.counters["ratio"] = baselineCpu > 0 ? monitorCpu / baselineCpu : 0;
        state.counters["no_dropout_meanwhile"] = quiet ? 1 : 0;
    }
    setup.Jackd.End(SIGTERM, 10);
    // StartJackd uses the same folder name again within this process, and copy_file throws when
    // its target exists.
    fs::remove_all(setup.Folder);
}
BENCHMARK(BM_MonitorIdleCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_DropoutToVerdict(benchmark::State& state)
{
    Setup setup;
    if (!StartJackd(setup)) {
        state.SkipWithError(setup.Why.empty() ? "jackd did not start" : setup.Why.c_str());
        return;
    }
    cpu_set_t allowed;
    sched_getaffinity(0, sizeof allowed, &allowed);
    // Ends as the highest processor this process may use: with 0, 1 and 5 allowed, 5.
    int cpu = 0;
    for (int i = 0; i < CPU_SETSIZE; ++i) {
        cpu = CPU_ISSET(i, &allowed) ? i : cpu;
    }
    for (auto _ : state) {
        ChildProcess monitor;
        monitor.Start({(setup.Folder / "bin" / "kestov-monitor").string(), "-s", setup.Server, "--after",
                       std::to_string(AfterSeconds)},
                      {{"KESTOV_KERNEL_SOURCE", ""}}, nullptr, (setup.Folder / "monitor.log").string());
        if (!WaitFor(monitor, "kestov-monitor: process thread tid", 20)) {
            state.SkipWithError("the monitor did not attach");
            break;
        }
        std::smatch match;
        // The match points into the string it searched, so the output is kept in a variable that
        // outlives it.
        const std::string started = monitor.Output();
        std::regex_search(started, match, std::regex("process thread tid ([0-9]+)"));
        const int tid = std::stoi(match[1]);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        // Pins the monitor's process thread to the processor the culprit will take; elsewhere it
        // could run on undisturbed.
        sched_setaffinity(tid, sizeof one, &one);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        // The search for a report starts here, so that one printed earlier is not taken for this
        // dropout's.
        const size_t reportsBefore = monitor.Output().size();
        // The dropout: 30 ms at SCHED_FIFO 90 on the engine's processor.
        const auto spun = Clock::now();
        std::thread culprit([&] {
            pthread_setname_np(pthread_self(), "ksv-culprit");
            sched_setaffinity(0, sizeof one, &one);
            sched_param param{};
            param.sched_priority = 90;
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
            const auto until = Clock::now() + std::chrono::milliseconds(30);
            // Spins because a sleep would give the processor back. 30 ms spans more than five
            // cycles of 256 / 48000 s = 5.33 ms.
            while (Clock::now() < until) {
            }
        });
        culprit.join();
        bool reported = false;
        // Time runs from before the culprit was created, so the result includes its 30 ms and up
        // to about 5 ms of polling.
        while (!reported && Clock::now() - spun < std::chrono::seconds(120) && monitor.Running()) {
            reported = monitor.Output().find(" report /", reportsBefore) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - spun).count();
        const std::string output = monitor.Output();
        monitor.End(SIGINT, 120);
        if (!reported) {
            state.SkipWithError("no dropout was reported");
            break;
        }
        // Stays 0 when the output has no analysis time.
        double analysis = 0;
        if (std::regex_search(output, match, std::regex("\\(analysis ([0-9.]+) s\\)"))) {
            analysis = std::stod(match[1]);
        }
        state.SetIterationTime(seconds);
        state.counters["dropout_to_report_s"] = seconds;
        state.counters["after_s"] = AfterSeconds;
        // 1 would mean that the report came just as the delay ran out; 3.6 s gives 1.2.
        state.counters["ratio_to_after"] = seconds / AfterSeconds;
        state.counters["analysis_s"] = analysis;
    }
    setup.Jackd.End(SIGTERM, 10);
    fs::remove_all(setup.Folder);
}
// Manual time makes the benchmark's own figure the time from dropout to report, without the start
// of jackd and the monitor.
BENCHMARK(BM_DropoutToVerdict)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
