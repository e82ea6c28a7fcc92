// A small host that behaves like an audio engine: it loads Kestov by path as
// a host would, names its threads, marks every buffer edge from an engine
// thread on a real buffer period and a video sync at 60 Hz, starts and stops
// the deck, marks missed deadlines as engine errors, and ends with a report.
// Optional load (CPU, disk, loopback network) makes interrupts and context
// switches visible in it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/library_file.h"
#include "tools/demo_coverage.h"
#include "tools/demo_home.h"
#include "tools/demo_load.h"
#include "platform/platform.h"
#include "tools/kernel_file_fill.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Ctrl-C ends the run early but cleanly: the capture stops, its kernel
// tracing is torn down, and the report is still written.
volatile std::sig_atomic_t Interrupted = 0;

void OnInterrupt(int)
{
    Interrupted = 1;
}

struct Options {
    double Seconds = 10;
    int Frames = 256;
    int Rate = 48000;
    bool CreateFolder = true;
    bool RealTime = true;
    double StopAfterError = -1;  // seconds after the first missed deadline; below 0: run on
    LoadKinds Load{};
};

struct Kestov {
    void (*Start)();
    void (*Stop)();
    void (*Diagnose)();
    void (*Log)(int);
    void (*Name)(const char*);
};

void Usage()
{
    std::printf(
        "Usage: demo_host [--seconds N] [--frames N] [--rate HZ] [--load cpu,disk,net]\n"
        "                 [--stop-after-error SECONDS] [--no-realtime] [--no-create-folder]\n"
        "       demo_host --help | --version\n"
        "\n"
        "Runs an audio-engine-like host with Kestov loaded for N seconds (default 10):\n"
        "an engine thread marks each buffer edge (default 256 frames at 48000 Hz) at\n"
        "real-time priority when the system allows it, a video thread marks 60 Hz\n"
        "syncs, the deck starts after one second and stops before the end, and missed\n"
        "deadlines are marked as engine errors. Then the report is written into the\n"
        "folder MarlowenKestov beside this program, which is created unless\n"
        "--no-create-folder is given.\n"
        "\n"
        "  --load cpu,disk,net  extra work while capturing: spinning threads, file\n"
        "                       writes with fsync in a temporary folder, TCP traffic\n"
        "                       on 127.0.0.1 (any of them, comma-separated)\n"
        "  --stop-after-error SECONDS\n"
        "                       after the first missed deadline capture SECONDS more,\n"
        "                       then stop and write the report: the kernel trace keeps\n"
        "                       only its newest 10 MB (seconds on a busy machine), so\n"
        "                       stopping soon after the dropout keeps its kernel events;\n"
        "                       it stops sooner once what came after the dropout fills\n"
        "                       half of that file\n"
        "  --no-realtime        leave the engine thread at normal priority\n"
        "  --no-create-folder   capture only where the report folder exists already\n"
        "  --help               print this help and exit\n"
        "  --version            print the version and exit\n"
        "\n"
        "Installed (the library not beside it), it runs from a copy of itself in\n"
        "~/.local/share/kestov-demo-host/ and writes its reports there.\n"
        "\n"
        "The kernel events (context switches, interrupts, DPCs) need the right to\n"
        "trace the kernel: an administrator on Windows; on Linux root, or a member\n"
        "of the group that kestov-setup-tracing sets up.\n");
}

bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            Usage();
            std::exit(0);
        } else if (arg == "--version") {
            std::printf("kestov-demo-host %s\n", KSV_VERSION);
            std::exit(0);
        } else if (arg == "--seconds" && hasValue) {
            options.Seconds = std::atof(argv[++i]);
        } else if (arg == "--frames" && hasValue) {
            options.Frames = std::atoi(argv[++i]);
        } else if (arg == "--rate" && hasValue) {
            options.Rate = std::atoi(argv[++i]);
        } else if (arg == "--stop-after-error" && hasValue) {
            char* rest = nullptr;
            options.StopAfterError = std::strtod(argv[++i], &rest);
            if (rest == argv[i] || *rest != 0 || !(options.StopAfterError >= 0)) {
                std::fprintf(stderr, "demo_host: --stop-after-error takes a number of seconds, 0 or more\n");
                return false;
            }
        } else if (arg == "--no-create-folder") {
            options.CreateFolder = false;
        } else if (arg == "--no-realtime") {
            options.RealTime = false;
        } else if (arg == "--load" && hasValue) {
            if (!ParseLoadKinds(argv[++i], options.Load)) {
                std::fprintf(stderr, "demo_host: --load takes cpu, disk and net, comma-separated\n");
                return false;
            }
        } else {
            std::fprintf(stderr, "demo_host: unknown or incomplete option '%s' (see --help)\n", arg.c_str());
            return false;
        }
    }
    if (options.Seconds <= 0 || options.Frames <= 0 || options.Rate <= 0) {
        std::fprintf(stderr, "demo_host: --seconds, --frames and --rate must be positive\n");
        return false;
    }
    return true;
}

// This program's folder in Windows form, with a trailing backslash.
std::basic_string<WCHAR> ProgramFolder()
{
    WCHAR path[1024] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, 1024);
    std::basic_string<WCHAR> folder(path, length);
    const size_t cut = folder.find_last_of(KSV_W('\\'));
    return cut == std::basic_string<WCHAR>::npos ? folder : folder.substr(0, cut + 1);
}

template <typename T>
bool Bind(HMODULE library, const char* name, T& slot)
{
    slot = reinterpret_cast<T>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
    return slot != nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        return 2;
    }
    std::string note;
    std::string homeError;
    if (!RunWhereReportsMayGo(argv, note, homeError)) {
        std::fprintf(stderr, "demo_host: %s\n", homeError.c_str());
        return 1;
    }
    if (!note.empty()) {
        std::printf("demo_host: %s\n", note.c_str());
    }
    const fs::path folder = ExecutableFolder() / "MarlowenKestov";
    if (options.CreateFolder) {
        std::error_code error;
        fs::create_directories(folder, error);
    }
    if (!fs::is_directory(folder)) {
        std::fprintf(stderr, "demo_host: no report folder %s: Kestov will not capture\n", folder.string().c_str());
    }

    // Beside this program, as in the build folder; else where an installed
    // tree keeps it.
    HMODULE library = LoadLibraryW((ProgramFolder() + KSV_LIBRARY_FILE_NAME).c_str());
    if (library == nullptr) {
        library = LoadLibraryW((ProgramFolder() + KSV_INSTALLED_LIBRARY_PATH).c_str());
    }
    Kestov kestov{};
    if (library == nullptr || !Bind(library, "StartEngineDiagnostics", kestov.Start) ||
        !Bind(library, "StopEngineDiagnostics", kestov.Stop) ||
        !Bind(library, "DiagnoseEngineAndReport", kestov.Diagnose) ||
        !Bind(library, "LogDiagnosticEvent", kestov.Log) || !Bind(library, "SetThreadFriendlyName", kestov.Name)) {
        std::fprintf(stderr, "demo_host: cannot find or load the Kestov library\n");
        return 1;
    }

    kestov.Name("Demo Control");
    kestov.Start();

    const auto period = std::chrono::nanoseconds(1000000000LL * options.Frames / options.Rate);
    const auto runFor = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.Seconds));
    const Clock::time_point begin = Clock::now();
    const Clock::time_point end = begin + runFor;
    std::atomic<bool> running{true};
    std::atomic<long> buffers{0};
    std::atomic<long> missed{0};

    // When the first deadline was missed, in ticks of Clock since `begin`; -1 before.
    std::atomic<long long> firstMiss{-1};
    std::atomic<int> realTime{-1};
    std::atomic<long long> markerNs{0};
    std::thread engine([&] {
        kestov.Name("Audio Engine");
        realTime.store(options.RealTime && SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) ? 1 : 0);
        Clock::time_point next = Clock::now() + period;
        bool deckRunning = false;
        while (running.load()) {
            std::this_thread::sleep_until(next);
            const Clock::time_point now = Clock::now();
            kestov.Log(1);
            markerNs += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - now).count();
            ++buffers;
            // A buffer edge later than half a period is a dropout.
            if (now - next > period / 2) {
                kestov.Log(5);
                long long none = -1;
                firstMiss.compare_exchange_strong(none, (now - begin).count());
                ++missed;
            }
            if (!deckRunning && now - begin >= std::chrono::seconds(1)) {
                kestov.Log(3);
                deckRunning = true;
            }
            if (deckRunning && end - now <= std::chrono::milliseconds(500)) {
                kestov.Log(4);
                deckRunning = false;
            }
            next += period;
            if (now > next + period * 4) {
                next = now + period;  // far behind: resynchronise
            }
        }
    });
    std::thread video([&] {
        kestov.Name("Video Sync");
        const auto frame = std::chrono::microseconds(16667);
        Clock::time_point next = Clock::now() + frame;
        while (running.load()) {
            std::this_thread::sleep_until(next);
            kestov.Log(2);
            next += frame;
        }
    });

    LoadRunner load(options.Load, kestov.Name);
    load.Start();

    std::signal(SIGINT, OnInterrupt);
    // The end of the capture: --seconds, or --stop-after-error seconds after
    // the first missed deadline, or once what the kernel session wrote since
    // then takes a safe share of its circular file, whichever comes first.
    const auto stopAfterError =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.StopAfterError));
    Clock::time_point stopAt = end;
    bool stoppingAfterError = false;
    // The progress line rewrites itself on a terminal; into a file or a
    // pipe it would be one endless line of carriage returns.
    const bool terminal = OutputIsTerminal();
    KernelFileFill atMiss;
    while (Clock::now() < stopAt && Interrupted == 0) {
        const auto look = std::chrono::milliseconds(stoppingAfterError ? 20 : 250);
        std::this_thread::sleep_until(std::min(stopAt, Clock::now() + look));
        if (stoppingAfterError) {
            const double share = KernelFileShareSince(atMiss, QueryKernelFileFill());
            if (share >= SafeKernelFileShare) {
                std::printf("%sthe kernel file is %.0f%% full of what came after the missed deadline: stopping "
                            "at %.1f s so that it keeps it%s\n",
                            terminal ? "\r" : "", 100 * share,
                            std::chrono::duration<double>(Clock::now() - begin).count(),
                            terminal ? "                    " : "");
                break;
            }
        }
        const long long miss = firstMiss.load();
        if (options.StopAfterError >= 0 && miss >= 0 && !stoppingAfterError) {
            stoppingAfterError = true;
            atMiss = QueryKernelFileFill();
            stopAt = std::min(end, begin + Clock::duration(miss) + stopAfterError);
            std::printf("%sfirst missed deadline at %.1f s: capturing until %.1f s, then the report%s\n",
                        terminal ? "\r" : "", std::chrono::duration<double>(Clock::duration(miss)).count(),
                        std::chrono::duration<double>(stopAt - begin).count(), terminal ? "                    " : "");
        }
        if (terminal) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
            std::printf("\rcapturing: %4.1f s of %.1f s, %ld buffers, %ld missed deadlines", elapsed,
                        options.Seconds, buffers.load(), missed.load());
            std::fflush(stdout);
        }
    }
    const double ranSeconds = std::chrono::duration<double>(Clock::now() - begin).count();
    running.store(false);
    engine.join();
    video.join();
    const ReaderCpu reader = KernelReaderCpu();
    load.Stop();
    if (terminal) {
        std::printf("\n");
    }

    kestov.Stop();
    kestov.Diagnose();

    fs::path newest;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        // Regular files only, never through a link: a FIFO or a link that
        // someone put into the folder would hang the read or lead elsewhere.
        // Reports only, not the schedules beside them.
        std::error_code skip;
        if (fs::is_regular_file(entry.symlink_status(skip)) && entry.path().extension() == ".txt" &&
            (newest.empty() || fs::last_write_time(entry.path(), skip) > fs::last_write_time(newest, skip))) {
            newest = entry.path();
        }
    }
    if (newest.empty()) {
        std::printf("no report was written\n");
        return 1;
    }
    // Opened without waiting: the entry listed above may have been
    // replaced since.
    std::string bytes;
    if (!ReadRegularFile(newest, bytes)) {
        std::printf("the report %s could not be read as a regular file\n", newest.string().c_str());
        return 1;
    }
    std::istringstream report(bytes);
    std::string line;
    long lines = 0;
    long periods = 0;
    std::string tally;
    while (std::getline(report, line)) {
        ++lines;
        if (line.rfind("\t*** VEXO Period was", 0) == 0) {
            ++periods;
        }
        if (line.rfind("There were", 0) == 0 || line.rfind("Processed", 0) == 0 || line.rfind("A total", 0) == 0) {
            tally += "  " + line.substr(0, line.size() - (!line.empty() && line.back() == '\r')) + "\n";
        }
    }
    std::printf("report: %s\n  %ld lines, %ld engine periods, %ld buffers marked, %ld missed deadlines\n%s",
                newest.string().c_str(), lines, periods, buffers.load(), missed.load(), tally.c_str());
    std::printf("  (Zent events: the host's markers; thread events: context switches; ISR/DPC events:\n"
                "  interrupts, DPCs (softirqs on Linux) and timer DPCs; lost: events the trace buffers had\n"
                "  no room for)\n");
    // Timed with the steady clock around each call, right after the engine
    // thread woke: caches are cold then, so this is well above the call's
    // cost in a hot loop (bench/README.md).
    std::printf("  engine thread: %s; marker call right after each wake: %.0f ns on average\n",
                realTime.load() == 1 ? "real-time priority" : "normal priority (real-time not allowed or not asked)",
                buffers.load() > 0 ? static_cast<double>(markerNs.load()) / static_cast<double>(buffers.load()) : 0.0);
    if (reader.Found) {
        std::printf("  kernel reader thread (reads the kernel's trace buffers): %.1f ms of CPU in %.1f s "
                    "(%.2f%% of one CPU)\n",
                    reader.CpuSeconds * 1e3, ranSeconds, 100.0 * reader.CpuSeconds / ranSeconds);
    }
    const std::string coverage = ReportCoverageLine(newest.string());
    if (!coverage.empty()) {
        std::printf("  %s\n", coverage.c_str());
    }
    // No kernel logger, no capture: the private session is not tried without
    // it, so the report stays empty. A kernel that recorded nothing shows as
    // markers without kernel events.
    if (lines == 0 || KernelEventsMissing(tally)) {
        std::printf("\nThe kernel was not traced: %s\n"
                    "Tracing the kernel needs the right to: on Linux run as root, or as a member of the\n"
                    "group that `sudo kestov-setup-tracing` sets up (`kestov-setup-tracing --check` says\n"
                    "what is missing); on Windows run as an administrator. Another host capturing at the\n"
                    "same time holds the one kernel logger: then wait until it is done.\n",
                    lines == 0 ? "the kernel logger could not be started, so nothing was\n"
                                 "recorded and the report is empty."
                               : "the report holds the host's markers only, with no context\n"
                                 "switches, interrupts or DPCs.");
    }
    return 0;
}
