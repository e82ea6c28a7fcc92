// Whether captures starting and stopping make a real-time JACK client late.
//
// A jackd of the benchmark's own (dummy backend, 256 frames at 48000 Hz:
// a cycle every 5.33 ms) runs this program's client, whose process thread
// is SCHED_FIFO as JACK makes it and only notes, each cycle, how long after
// the cycle's start (jack_get_cycle_times) it woke. The run is cut into
// windows that alternate, so that the machine's own noise falls on every
// condition alike:
//
//   idle   no capture anywhere in this run's processes
//   new    a capturing process that loads the library built beside this
//          program and, as kestov-monitor does, starts a capture, lets it
//          run CaptureMs, stops it, writes the report and starts the next
//   old    the same with the library at KSV_OLD_LIBRARY (another build, for
//          the behaviour before a change); left out when that is not set
//
// in the order idle, new, idle, old. The capturing process is started at
// its window's start and ended (SIGTERM: it stops its capture and exits)
// at its end; the window lasts until it has gone, so that its first start
// and its exit are the window's.
//
// Per condition: cycles whose wake came more than 0.5, 1 and 2 ms late,
// per minute; cycles the client missed (the next cycle's start more than
// 1.5 periods on); JACK's xruns. The late cycles per window of a capturing
// condition against the idle windows: a permutation test of the windows'
// labels (p). Of the late cycles in capturing windows, the share within
// 0.5 s of a start's or a stop's call, against the share of those windows'
// time that such spans cover (what chance would give). From the capturing
// processes: start, stop and report times, and the gap between captures
// (a stop's call to the end of the next start: stop, report and start).
//
// It takes the real kernel, as root: see bench/README.md. Settings:
// KSV_WINDOWS (windows, default 24), KSV_WINDOW_S (seconds, default 8),
// KSV_CAPTURE_MS (default 1500); KSV_IN_PROCESS=1 runs the new windows'
// captures on a thread of this process, beside the JACK client, as
// kestov-monitor does (the library loaded once: its kept instance stays
// switched off through the idle windows); KSV_LIBRARY names another
// library for the new windows (to run another build in this process);
// KSV_CAPTURER a command that the new windows run in its place (it prints
// "what begin_ns end_ns" for each step it times, on CLOCK_MONOTONIC, and
// ends at SIGTERM): bench/instance_steps.py, the kernel source's tracefs
// steps one by one.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <jack/jack.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/window_stats.h"
#include "support/child_process.h"
#include "support/host_folders.h"

namespace fs = std::filesystem;
using ksv_support::ChildProcess;

namespace {

constexpr double LateMs[] = {0.5, 1, 2};
constexpr int Thresholds = sizeof LateMs / sizeof LateMs[0];
constexpr uint64_t NearCallNs = 500000000;  // "within 0.5 s of a start or stop"

uint64_t NowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

int Setting(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

// ---- The capturing process ------------------------------------------------

volatile sig_atomic_t Ending = 0;

void OnTerm(int)
{
    Ending = 1;
}

// Sleeps `ms` unless the end is asked for meanwhile.
void Nap(int ms)
{
    for (int slept = 0; slept < ms && Ending == 0; slept += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

struct Library {
    void (*Start)() = nullptr;
    void (*Stop)() = nullptr;
    void (*Diagnose)() = nullptr;
    void (*Log)(int) = nullptr;
    void (*Name)(const char*) = nullptr;
};

// The library at `path`, loaded as a host loads it; false with the reason
// printed when it cannot be.
bool Load(const std::string& path, Library& library)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::printf("error %s\n", dlerror());
        return false;
    }
    library.Start = reinterpret_cast<void (*)()>(dlsym(handle, "StartEngineDiagnostics"));
    library.Stop = reinterpret_cast<void (*)()>(dlsym(handle, "StopEngineDiagnostics"));
    library.Diagnose = reinterpret_cast<void (*)()>(dlsym(handle, "DiagnoseEngineAndReport"));
    library.Log = reinterpret_cast<void (*)(int)>(dlsym(handle, "LogDiagnosticEvent"));
    library.Name = reinterpret_cast<void (*)(const char*)>(dlsym(handle, "SetThreadFriendlyName"));
    if (library.Start == nullptr || library.Stop == nullptr || library.Diagnose == nullptr || library.Log == nullptr ||
        library.Name == nullptr) {
        std::printf("error a function is missing\n");
        return false;
    }
    return true;
}

// Captures one after another until Ending, as kestov-monitor cycles: start,
// capture, stop, report, start. Each call as "what begin_ns end_ns" to `out`.
void CycleCaptures(const Library& library, int captureMs, FILE* out)
{
    // The host's engine: a mark every 5 ms, as a buffer edge would be.
    std::thread engine([&] {
        library.Name("engine");
        while (Ending == 0) {
            library.Log(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    auto timed = [out](const char* what, void (*call)()) {
        const uint64_t begin = NowNs();
        call();
        std::fprintf(out, "%s %llu %llu\n", what, static_cast<unsigned long long>(begin),
                     static_cast<unsigned long long>(NowNs()));
        std::fflush(out);
    };
    while (Ending == 0) {
        timed("start", library.Start);
        Nap(captureMs);
        timed("stop", library.Stop);
        if (Ending != 0) {
            break;
        }
        timed("report", library.Diagnose);
    }
    engine.join();
}

int RunCapturer(const char* path, int captureMs)
{
    struct sigaction action {};
    action.sa_handler = OnTerm;
    sigaction(SIGTERM, &action, nullptr);
    Library library;
    if (!Load(path, library)) {
        return 1;
    }
    CycleCaptures(library, captureMs, stdout);
    return 0;
}

// ---- The JACK client ------------------------------------------------------

struct Cycle {
    uint64_t WokeNs;     // CLOCK_MONOTONIC at the callback's entry
    int64_t LateUs;      // after the cycle's start
    uint64_t StartUs;    // the cycle's start, JACK's clock
};

struct Client {
    jack_client_t* Handle = nullptr;
    std::vector<Cycle> Cycles;
    std::atomic<size_t> Count{0};
    std::atomic<int> Xruns{0};
    std::atomic<int> Policy{-1};
    std::atomic<int> Priority{-1};
    float PeriodUs = 0;
};

int OnProcess(jack_nframes_t, void* context)
{
    Client& client = *static_cast<Client*>(context);
    const uint64_t woke = NowNs();
    const jack_time_t now = jack_get_time();
    jack_nframes_t frames = 0;
    jack_time_t current = 0;
    jack_time_t next = 0;
    float period = 0;
    if (jack_get_cycle_times(client.Handle, &frames, &current, &next, &period) != 0) {
        return 0;
    }
    const size_t index = client.Count.load(std::memory_order_relaxed);
    if (index == 0) {
        int policy = 0;
        sched_param param{};
        pthread_getschedparam(pthread_self(), &policy, &param);
        client.Policy.store(policy);
        client.Priority.store(param.sched_priority);
        client.PeriodUs = period;
    }
    if (index < client.Cycles.size()) {
        client.Cycles[index] = Cycle{woke, static_cast<int64_t>(now) - static_cast<int64_t>(current), current};
        client.Count.store(index + 1, std::memory_order_release);
    }
    return 0;
}

int OnXrun(void* context)
{
    static_cast<Client*>(context)->Xruns.fetch_add(1);
    return 0;
}

bool OpenClient(Client& client, const std::string& server, double capacitySeconds)
{
    client.Cycles.resize(static_cast<size_t>(capacitySeconds * 48000 / 256) + 1000);
    for (int attempt = 0; attempt < 50 && client.Handle == nullptr; ++attempt) {
        jack_status_t status{};
        client.Handle = jack_client_open("ksv-late-cycles", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                         &status, server.c_str());
        if (client.Handle == nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    if (client.Handle == nullptr) {
        return false;
    }
    jack_set_process_callback(client.Handle, OnProcess, &client);
    jack_set_xrun_callback(client.Handle, OnXrun, &client);
    return jack_activate(client.Handle) == 0;
}

// ---- The windows ----------------------------------------------------------

enum Condition { Idle, New, Old, Conditions };
const char* const ConditionNames[] = {"idle", "new", "old"};

struct Call {
    std::string What;
    uint64_t Begin;
    uint64_t End;
};

struct Window {
    Condition Kind;
    uint64_t Begin;
    uint64_t End;
    int Xruns = 0;
    std::vector<Call> Calls;
    int Late[Thresholds] = {};
    std::vector<double> LateUs;  // every cycle's
    int Missed = 0;
    int NearCalls = 0;  // late by the middle threshold, within NearCallNs of a call
    std::string Notes;  // those late cycles: how late, after which call
    double Seconds() const { return static_cast<double>(End - Begin) / 1e9; }
};

std::vector<Call> ParseCalls(const std::string& output)
{
    std::vector<Call> calls;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        Call call;
        if (fields >> call.What >> call.Begin >> call.End && call.What != "error") {
            calls.push_back(call);
        }
    }
    return calls;
}

bool NearACall(const Window& window, uint64_t time)
{
    for (const Call& call : window.Calls) {
        if ((call.What == "start" || call.What == "stop") && time >= call.Begin && time <= call.End + NearCallNs) {
            return true;
        }
    }
    return false;
}

// The time of the window that spans after starts and stops cover.
double NearCallSeconds(const Window& window)
{
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    for (const Call& call : window.Calls) {
        if (call.What == "start" || call.What == "stop") {
            spans.emplace_back(call.Begin, std::min(call.End + NearCallNs, window.End));
        }
    }
    std::sort(spans.begin(), spans.end());
    uint64_t covered = 0;
    uint64_t reach = 0;
    for (auto [begin, end] : spans) {
        begin = std::max(begin, reach);
        if (end > begin) {
            covered += end - begin;
            reach = end;
        }
    }
    return static_cast<double>(covered) / 1e9;
}

// The last call begun before `time`, and how long before.
std::string LastCallBefore(const Window& window, uint64_t time)
{
    const Call* last = nullptr;
    for (const Call& call : window.Calls) {
        last = call.Begin <= time ? &call : last;
    }
    if (last == nullptr) {
        return ", before any call";
    }
    return ", " + std::to_string((time - last->Begin) / 1000000) + " ms after a " + last->What + "'s call (" +
           (time <= last->End ? "during it" : std::to_string((time - last->End) / 1000000) + " ms after its end") + ")";
}

void Classify(Window& window, const Client& client, size_t cycles)
{
    const int64_t periodUs = static_cast<int64_t>(client.PeriodUs);
    for (size_t i = 0; i < cycles; ++i) {
        const Cycle& cycle = client.Cycles[i];
        if (cycle.WokeNs < window.Begin || cycle.WokeNs >= window.End) {
            continue;
        }
        window.LateUs.push_back(static_cast<double>(cycle.LateUs));
        for (int t = 0; t < Thresholds; ++t) {
            window.Late[t] += static_cast<double>(cycle.LateUs) > LateMs[t] * 1000 ? 1 : 0;
        }
        if (static_cast<double>(cycle.LateUs) > LateMs[1] * 1000 && window.Kind != Idle) {
            window.NearCalls += NearACall(window, cycle.WokeNs) ? 1 : 0;
            window.Notes += "  late " + std::to_string(cycle.LateUs) + " us" + LastCallBefore(window, cycle.WokeNs) + "\n";
        }
        if (i > 0 && static_cast<int64_t>(cycle.StartUs - client.Cycles[i - 1].StartUs) > periodUs * 3 / 2) {
            ++window.Missed;
        }
    }
}

std::vector<Window> Windows;
std::string Summary;

void Report(benchmark::State& state)
{
    std::vector<double> perMinute[Conditions];
    std::vector<double> windowP99[Conditions];  // each window's 99th percentile of lateness
    std::vector<double> lateUs[Conditions];
    double seconds[Conditions] = {};
    int late[Conditions][Thresholds] = {};
    int missed[Conditions] = {};
    int xruns[Conditions] = {};
    int near[Conditions] = {};
    double nearSeconds[Conditions] = {};
    std::vector<double> starts[Conditions];
    std::vector<double> firstStarts[Conditions];
    std::vector<double> stops[Conditions];
    std::vector<double> reports[Conditions];
    std::vector<double> gaps[Conditions];
    std::ostringstream table;
    table << "window condition seconds late>0.5ms late>1ms late>2ms missed xruns captures\n";
    for (size_t w = 0; w < Windows.size(); ++w) {
        const Window& window = Windows[w];
        const Condition kind = window.Kind;
        seconds[kind] += window.Seconds();
        for (int t = 0; t < Thresholds; ++t) {
            late[kind][t] += window.Late[t];
        }
        missed[kind] += window.Missed;
        xruns[kind] += window.Xruns;
        near[kind] += window.NearCalls;
        nearSeconds[kind] += NearCallSeconds(window);
        perMinute[kind].push_back(window.Late[1] * 60.0 / window.Seconds());
        windowP99[kind].push_back(bench_stats::Quantile(window.LateUs, 0.99));
        lateUs[kind].insert(lateUs[kind].end(), window.LateUs.begin(), window.LateUs.end());
        int captures = 0;
        for (size_t c = 0; c < window.Calls.size(); ++c) {
            const Call& call = window.Calls[c];
            const double ms = static_cast<double>(call.End - call.Begin) / 1e6;
            if (call.What == "start") {
                ++captures;
                // A process's first start makes what its later ones may reuse.
                (c == 0 ? firstStarts[kind] : starts[kind]).push_back(ms);
            } else if (call.What == "stop") {
                stops[kind].push_back(ms);
            } else if (call.What == "report") {
                reports[kind].push_back(ms);
            }
            if (call.What == "stop" && c + 2 < window.Calls.size() && window.Calls[c + 2].What == "start") {
                gaps[kind].push_back(static_cast<double>(window.Calls[c + 2].End - call.Begin) / 1e6);
            }
        }
        char row[160];
        std::snprintf(row, sizeof row, "%6zu %-9s %7.1f %9d %8d %8d %6d %5d %8d\n", w, ConditionNames[kind], window.Seconds(),
                      window.Late[0], window.Late[1], window.Late[2], window.Missed, window.Xruns, captures);
        table << row << window.Notes;
    }
    table << "\ncondition seconds late/min>0.5ms >1ms >2ms missed xruns p(>1ms vs idle) near-call(late>1ms) chance"
             " first_start_med_ms start_med/p90/max_ms stop_med/p90/max_ms report_med_ms gap_med/p90/max_ms\n";
    std::string spreads;
    for (int kind = 0; kind < Conditions; ++kind) {
        if (seconds[kind] == 0) {
            continue;
        }
        const double minutes = seconds[kind] / 60;
        const double p = kind == Idle ? 1 : bench_stats::PermutationP(perMinute[kind], perMinute[Idle]);
        char row[400];
        using bench_stats::Quantile;
        std::snprintf(row, sizeof row,
                      "%-9s %7.0f %8.2f %6.2f %6.2f %6d %5d %6.3f %7d/%-5d %5.2f %7.1f %7.1f/%.1f/%.1f %7.1f/%.1f/%.1f %7.1f %7.1f/%.1f/%.1f\n",
                      ConditionNames[kind], seconds[kind], late[kind][0] / minutes, late[kind][1] / minutes,
                      late[kind][2] / minutes, missed[kind], xruns[kind], p, near[kind], late[kind][1],
                      nearSeconds[kind] / seconds[kind], Quantile(firstStarts[kind], 0.5), Quantile(starts[kind], 0.5), Quantile(starts[kind], 0.9),
                      Quantile(starts[kind], 1), Quantile(stops[kind], 0.5), Quantile(stops[kind], 0.9),
                      Quantile(stops[kind], 1), Quantile(reports[kind], 0.5), Quantile(gaps[kind], 0.5),
                      Quantile(gaps[kind], 0.9), Quantile(gaps[kind], 1));
        table << row;
        const std::string name = ConditionNames[kind];
        state.counters[name + "_late_per_min"] = late[kind][1] / minutes;
        state.counters[name + "_xruns"] = xruns[kind];
        char spread[200];
        std::snprintf(spread, sizeof spread, "%-9s lateness us: median %.0f p99 %.0f p99.9 %.0f max %.0f; windows' p99 mean %.0f p %.3f\n",
                      ConditionNames[kind], Quantile(lateUs[kind], 0.5), Quantile(lateUs[kind], 0.99),
                      Quantile(lateUs[kind], 0.999), Quantile(lateUs[kind], 1), bench_stats::Mean(windowP99[kind]),
                      kind == Idle ? 1 : bench_stats::PermutationP(windowP99[kind], windowP99[Idle]));
        spreads += spread;
        if (kind != Idle) {
            state.counters[name + "_p"] = p;
            state.counters[name + "_gap_median_ms"] = Quantile(gaps[kind], 0.5);
            state.counters[name + "_start_median_ms"] = Quantile(starts[kind], 0.5);
            state.counters[name + "_stop_median_ms"] = Quantile(stops[kind], 0.5);
        }
    }
    table << spreads;
    if (seconds[New] > 0 && seconds[Old] > 0) {
        char row[120];
        std::snprintf(row, sizeof row, "p(>1ms new vs old) %.3f\n", bench_stats::PermutationP(perMinute[New], perMinute[Old]));
        table << row;
    }
    Summary = table.str();
}

void RecorderDropouts(benchmark::State& state)
{
    const int windowCount = Setting("KSV_WINDOWS", 24);
    const int windowSeconds = Setting("KSV_WINDOW_S", 8);
    const int captureMs = Setting("KSV_CAPTURE_MS", 1500);
    const char* oldLibrary = std::getenv("KSV_OLD_LIBRARY");
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const char* chosen = std::getenv("KSV_LIBRARY");
    const std::string newLibrary =
        chosen != nullptr && *chosen != '\0' ? std::string(chosen) : (self.parent_path() / "libkestov.so").string();
    const bool withOld = oldLibrary != nullptr && *oldLibrary != '\0';
    const std::vector<Condition> order =
        withOld ? std::vector<Condition>{Idle, New, Idle, Old} : std::vector<Condition>{Idle, New};

    // In this process, beside the JACK client, as kestov-monitor runs: the
    // library loaded once, its kept instance staying through idle windows.
    const bool inProcess = Setting("KSV_IN_PROCESS", 0) == 1;
    const char* probe = std::getenv("KSV_CAPTURER");
    Library library;
    if (inProcess && !Load(newLibrary, library)) {
        state.SkipWithError("the library cannot be loaded");
        return;
    }

    ksv_support::HostFolders folders;
    const std::string server = "ksv-late-" + std::to_string(getpid());
    ChildProcess jackd;
    if (!folders.Ready() ||
        !jackd.Start({"jackd", "-n", server, "-R", "-P", "70", "-d", "dummy", "-r", "48000", "-p", "256"}, {}, nullptr,
                     (folders.Tmp / "jackd.log").string())) {
        state.SkipWithError("jackd cannot be started");
        return;
    }
    Client client;
    if (!OpenClient(client, server, windowCount * (windowSeconds + 30.0))) {
        state.SkipWithError("the JACK client did not open");
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (auto _ : state) {
        for (int w = 0; w < windowCount; ++w) {
            Window window;
            window.Kind = order[static_cast<size_t>(w) % order.size()];
            window.Begin = NowNs();
            const int xruns = client.Xruns.load();
            const fs::path log = folders.Tmp / ("capturer-" + std::to_string(w) + ".log");
            ChildProcess capturer;
            std::thread host;
            if (window.Kind == New && inProcess) {
                FILE* out = std::fopen(log.c_str(), "w");
                Ending = 0;
                host = std::thread([&, out] {
                    CycleCaptures(library, captureMs, out);
                    std::fclose(out);
                });
            } else if (window.Kind == New && probe != nullptr) {
                capturer.Start({"/bin/sh", "-c", std::string("exec ") + probe}, {}, nullptr, log.string());
            } else if (window.Kind != Idle) {
                capturer.Start({self.string(), "--capturer", window.Kind == New ? newLibrary : oldLibrary,
                                std::to_string(captureMs)},
                               {}, nullptr, log.string());
            }
            std::this_thread::sleep_for(std::chrono::seconds(windowSeconds));
            if (host.joinable()) {
                Ending = 1;
                host.join();
            } else if (window.Kind != Idle) {
                capturer.End(SIGTERM, 60);
            }
            if (window.Kind != Idle) {
                std::ifstream file(log);
                window.Calls = ParseCalls(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
            }
            window.End = NowNs();
            window.Xruns = client.Xruns.load() - xruns;
            Windows.push_back(window);
        }
    }
    jack_deactivate(client.Handle);
    jack_client_close(client.Handle);
    jackd.End(SIGTERM, 10);
    const size_t cycles = client.Count.load(std::memory_order_acquire);
    for (Window& window : Windows) {
        Classify(window, client, cycles);
    }
    state.counters["client_fifo"] = client.Policy.load() == SCHED_FIFO ? 1 : 0;
    state.counters["client_priority"] = client.Priority.load();
    state.counters["cycles"] = static_cast<double>(cycles);
    Report(state);
}
BENCHMARK(RecorderDropouts)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "--capturer") == 0) {
        return RunCapturer(argv[2], std::atoi(argv[3]));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fputs(Summary.c_str(), stdout);
    return 0;
}
