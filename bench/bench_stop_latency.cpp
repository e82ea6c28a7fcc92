// How long StopEngineDiagnostics keeps its caller, a host's control thread
// with the user waiting, and whether the stop keeps every event; and how
// long StartEngineDiagnostics takes.
//
// Each round starts a capture, lets an engine thread mark every millisecond
// for a while (at a real-time priority when allowed), stops the engine
// thread, then times StopEngineDiagnostics alone. Three phases in one run:
//
//   Quiet   nothing else runs in this process
//   Loaded  the load of bench_marker_under_load without its control thread
//           (the stops timed here are that thread's work): seven threads
//           marking at full speed and threads naming themselves
//   Kernel  six pairs of threads passing a byte to and fro through pipes:
//           context switches by the hundred thousand a second, so that the
//           kernel reader has much to take in when the stop comes
//
// A round whose capture did not start (counter failed_starts) is left out.
// After each stop the private trace file is read back before the report is
// made: in the quiet phase every marker the engine thread made must be in
// it (counter missing, the sum over the rounds; 0 expected). Under load the
// seven threads fill the buffers faster than a file takes them, so events
// are lost by design there; only the latency counts. Counters in ms:
// median, p90, p99 (of 40 rounds: the second largest) and worst; start_*
// the same for the starts. From the kernel trace file, read back after each
// stop: kernel_after_stop_ms, how much later than the stop's call the last
// kernel event is stamped (the worst round); kernel_lost, the events the
// files' headers count as lost (the sum).
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/marker_session.h"
#include "bench/support/host_benchmark.h"
#include "capture/trace_guids.h"
#include "include/kestov.h"
#include "platform/platform.h"
#include "support/windows_path.h"

namespace fs = std::filesystem;

namespace {

constexpr int Rounds = 40;
constexpr int KernelLoadPairs = 6;
constexpr auto CaptureLength = std::chrono::milliseconds(150);

long MarkersInFile = 0;
long LostInFiles = 0;        // as the private files' headers count them
long KernelLostInFiles = 0;  // as the kernel files' headers count them
LONGLONG LastKernelStamp = 0;
long KernelEvents = 0;

VOID WINAPI CountMarker(PEVENT_TRACE event)
{
    if (std::memcmp(&event->Header.Guid, &DiagnosticEventClassGuid, sizeof(GUID)) == 0) {
        ++MarkersInFile;
    }
}

VOID WINAPI NoteKernelStamp(PEVENT_TRACE event)
{
    LastKernelStamp = std::max(LastKernelStamp, event->Header.TimeStamp.QuadPart);
    ++KernelEvents;
}

// Reads back the trace files of `tmp` whose names begin with `prefix`;
// gives the sum of their headers' lost events.
long ReadFiles(const fs::path& tmp, const char* prefix, PEVENT_CALLBACK callback)
{
    long lost = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(tmp)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0) {
            continue;
        }
        std::u16string path = ksv_support::WindowsPath(entry.path().string());
        EVENT_TRACE_LOGFILEW logfile{};
        logfile.LogFileName = &path[0];
        logfile.EventCallback = callback;
        TRACEHANDLE handle = OpenTraceW(&logfile);
        if (handle == INVALID_PROCESSTRACE_HANDLE) {
            continue;
        }
        lost += logfile.LogfileHeader.EventsLost;
        ProcessTrace(&handle, 1, nullptr, nullptr);
        CloseTrace(handle);
    }
    return lost;
}

// The markers in the private trace files ("KestovU...") of `tmp`.
long CountMarkersInFiles(const fs::path& tmp)
{
    MarkersInFile = 0;
    LostInFiles += ReadFiles(tmp, "KestovU", CountMarker);
    return MarkersInFile;
}

// The facility's clock: CLOCK_MONOTONIC in nanoseconds, which steady_clock
// reads here too.
LONGLONG NowStamp()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Two threads passing a byte to and fro until `finished`.
void PingPong(std::atomic<bool>& finished, std::vector<std::thread>& threads)
{
    auto pipes = std::make_shared<std::array<int, 4>>();
    if (pipe(pipes->data()) != 0 || pipe(pipes->data() + 2) != 0) {
        return;
    }
    threads.emplace_back([&finished, pipes] {
        char byte = 0;
        while (!finished.load(std::memory_order_relaxed)) {
            if (write((*pipes)[1], &byte, 1) != 1 || read((*pipes)[2], &byte, 1) != 1) {
                break;
            }
        }
        close((*pipes)[1]);  // the partner's read ends
    });
    threads.emplace_back([pipes] {
        char byte = 0;
        while (read((*pipes)[0], &byte, 1) == 1 && write((*pipes)[3], &byte, 1) == 1) {
        }
        close((*pipes)[3]);
    });
}

// True while the private session runs: the start may fail (the machine's
// tracefs refused the kernel's instance, say), and then there is no capture.
bool Capturing()
{
    ULONG lost = 0;
    return QueryMarkerSession(lost) == ERROR_SUCCESS;
}

struct Spread {
    double Median;
    double P90;
    double P99;
    double Worst;
};

Spread Summarise(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[static_cast<size_t>(static_cast<double>(ms.size() - 1) * q)]; };
    return {at(0.5), at(0.9), at(0.99), ms.back()};
}

// Made once: a second HostFolders would find "TMP" naming the first's folder.
const ksv_support::HostFolders* Folders = nullptr;

void StopLatency(benchmark::State& state)
{
    const bool loaded = state.range(0) == 1;
    const bool kernelLoad = state.range(0) == 2;
    const ksv_support::HostFolders& folders = *Folders;
    std::atomic<bool> finished{false};
    std::vector<std::thread> load;
    if (kernelLoad) {
        for (int pair = 0; pair < KernelLoadPairs; ++pair) {
            PingPong(finished, load);
        }
    }
    if (loaded) {
        for (int t = 0; t < 7; ++t) {
            load.emplace_back([&] {
                while (!finished.load(std::memory_order_relaxed)) {
                    LogDiagnosticEvent(2);
                }
            });
        }
        load.emplace_back([&] {
            for (int i = 0; !finished.load(); ++i) {
                std::thread([i] { SetThreadFriendlyName(("worker " + std::to_string(i % 300)).c_str()); }).join();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    std::vector<double> stops;
    std::vector<double> starts;
    double kernelAfterStop = 0;
    KernelLostInFiles = 0;
    KernelEvents = 0;
    long missing = 0;
    long failedStarts = 0;
    bool realtimeEngine = false;
    for (auto _ : state) {
        for (int round = 0; round < Rounds; ++round) {
            const auto began = std::chrono::steady_clock::now();
            StartEngineDiagnostics();
            starts.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
            if (!Capturing()) {
                ++failedStarts;
                DiagnoseEngineAndReport();
                continue;
            }
            std::atomic<long> marked{0};
            std::thread engine([&] {
                sched_param realtime{};
                realtime.sched_priority = 80;
                realtimeEngine = pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime) == 0;
                const auto end = std::chrono::steady_clock::now() + CaptureLength;
                while (std::chrono::steady_clock::now() < end) {
                    LogDiagnosticEvent(1);
                    marked.fetch_add(1, std::memory_order_relaxed);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
            engine.join();
            const LONGLONG stopCalled = NowStamp();
            const auto start = std::chrono::steady_clock::now();
            StopEngineDiagnostics();
            stops.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            LastKernelStamp = 0;
            KernelLostInFiles += ReadFiles(folders.Tmp, "KestovK", NoteKernelStamp);
            if (LastKernelStamp > stopCalled) {
                kernelAfterStop = std::max(kernelAfterStop, static_cast<double>(LastKernelStamp - stopCalled) / 1e6);
            }
            if (!loaded && !kernelLoad) {
                const long inFile = CountMarkersInFiles(folders.Tmp);
                missing += marked.load() > inFile ? marked.load() - inFile : 0;
            }
            DiagnoseEngineAndReport();
            for (const fs::directory_entry& report : fs::directory_iterator(folders.Reports)) {
                fs::remove(report.path());
            }
        }
    }
    finished.store(true);
    for (std::thread& thread : load) {
        thread.join();
    }
    if (stops.empty()) {
        state.SkipWithError("no capture started");
        return;
    }
    const Spread spread = Summarise(stops);
    state.counters["median_ms"] = spread.Median;
    state.counters["p90_ms"] = spread.P90;
    state.counters["p99_ms"] = spread.P99;
    state.counters["worst_ms"] = spread.Worst;
    const Spread startSpread = Summarise(starts);
    state.counters["start_median_ms"] = startSpread.Median;
    state.counters["start_p99_ms"] = startSpread.P99;
    state.counters["kernel_after_stop_ms"] = kernelAfterStop;
    state.counters["kernel_lost"] = static_cast<double>(KernelLostInFiles);
    state.counters["kernel_events"] = static_cast<double>(KernelEvents);
    if (!loaded && !kernelLoad) {
        state.counters["missing"] = static_cast<double>(missing);
        state.counters["lost"] = static_cast<double>(LostInFiles);
    }
    state.counters["realtime"] = realtimeEngine ? 1 : 0;
    state.counters["failed_starts"] = static_cast<double>(failedStarts);
}
BENCHMARK(StopLatency)->ArgName("loaded")->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

void ksv_bench::RunInHostFolders(const ksv_support::HostFolders& folders)
{
    Folders = &folders;
    benchmark::RunSpecifiedBenchmarks();
}
