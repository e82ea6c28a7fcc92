// A small host that behaves like an audio engine: it loads Kestov by path as
// a host would, names its threads, marks every buffer edge from an engine
// thread on a real buffer period and a video sync at 60 Hz, starts and stops
// the deck, marks missed deadlines as engine errors, and ends with a report.
// Optional load (CPU, disk, loopback network) makes interrupts and context
// switches visible in it.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "tools/demo_engine.h"
#include "tools/demo_home.h"
#include "tools/demo_library.h"
#include "tools/demo_load.h"
#include "tools/demo_options.h"
#include "tools/demo_summary.h"
#include "tools/kernel_file_fill.h"

namespace fs = std::filesystem;

namespace {

// Ctrl-C ends the run early but cleanly: the capture stops, its kernel
// tracing is torn down, and the report is still written.
volatile std::sig_atomic_t Interrupted = 0;

void OnInterrupt(int)
{
    Interrupted = 1;
}

// Runs from where reports may go and finds the report folder there, made
// unless --no-create-folder; false after saying why the demo cannot run.
bool PrepareReportFolder(char** argv, const DemoOptions& options, fs::path& folder)
{
    std::string note;
    std::string homeError;
    if (!RunWhereReportsMayGo(argv, note, homeError)) {
        std::fprintf(stderr, "demo_host: %s\n", homeError.c_str());
        return false;
    }
    if (!note.empty()) {
        std::printf("demo_host: %s\n", note.c_str());
    }
    folder = ExecutableFolder() / "MarlowenKestov";
    if (options.CreateFolder) {
        std::error_code error;
        fs::create_directories(folder, error);
    }
    if (!fs::is_directory(folder)) {
        std::fprintf(stderr, "demo_host: no report folder %s: Kestov will not capture\n", folder.string().c_str());
    }
    return true;
}

double SecondsSince(DemoClock::time_point begin, DemoClock::time_point now = DemoClock::now())
{
    return std::chrono::duration<double>(now - begin).count();
}

// Waits for the end of the capture: --seconds, or --stop-after-error
// seconds after the first missed deadline, or once what the kernel session
// wrote since then takes a safe share of its circular file, whichever comes
// first; or Ctrl-C. The progress line rewrites itself on a terminal; into a
// file or a pipe it would be one endless line of carriage returns.
void CaptureUntilEnd(const DemoOptions& options, const EngineCounts& counts, DemoClock::time_point begin,
                     DemoClock::time_point end, bool terminal)
{
    const auto stopAfterError =
        std::chrono::duration_cast<DemoClock::duration>(std::chrono::duration<double>(options.StopAfterError));
    DemoClock::time_point stopAt = end;
    bool stoppingAfterError = false;
    KernelFileFill atMiss;
    while (DemoClock::now() < stopAt && Interrupted == 0) {
        const auto look = std::chrono::milliseconds(stoppingAfterError ? 20 : 250);
        std::this_thread::sleep_until(std::min(stopAt, DemoClock::now() + look));
        if (stoppingAfterError) {
            const double share = KernelFileShareSince(atMiss, QueryKernelFileFill());
            if (share >= SafeKernelFileShare) {
                std::printf("%sthe kernel file is %.0f%% full of what came after the missed deadline: stopping "
                            "at %.1f s so that it keeps it%s\n",
                            terminal ? "\r" : "", 100 * share, SecondsSince(begin),
                            terminal ? "                    " : "");
                break;
            }
        }
        const long long miss = counts.FirstMiss.load();
        if (options.StopAfterError >= 0 && miss >= 0 && !stoppingAfterError) {
            stoppingAfterError = true;
            atMiss = QueryKernelFileFill();
            stopAt = std::min(end, begin + DemoClock::duration(miss) + stopAfterError);
            std::printf("%sfirst missed deadline at %.1f s: capturing until %.1f s, then the report%s\n",
                        terminal ? "\r" : "", std::chrono::duration<double>(DemoClock::duration(miss)).count(),
                        SecondsSince(begin, stopAt), terminal ? "                    " : "");
        }
        if (terminal) {
            std::printf("\rcapturing: %4.1f s of %.1f s, %ld buffers, %ld missed deadlines", SecondsSince(begin),
                        options.Seconds, counts.Buffers.load(), counts.Missed.load());
            std::fflush(stdout);
        }
    }
}

// The capture itself, from the engine's first buffer to the stop of its
// threads and of the load; the library's session runs around it.
RunFigures Capture(const KestovCalls& kestov, const DemoOptions& options)
{
    const auto runFor =
        std::chrono::duration_cast<DemoClock::duration>(std::chrono::duration<double>(options.Seconds));
    const DemoClock::time_point begin = DemoClock::now();
    const DemoClock::time_point end = begin + runFor;
    DemoEngine engine(kestov, options, begin, end);
    engine.Start();
    LoadRunner load(options.Load, kestov.Name);
    load.Start();

    std::signal(SIGINT, OnInterrupt);
    const bool terminal = OutputIsTerminal();
    CaptureUntilEnd(options, engine.Counts(), begin, end, terminal);
    RunFigures run;
    run.RanSeconds = SecondsSince(begin);
    engine.Stop();
    run.Reader = KernelReaderCpu();
    load.Stop();
    if (terminal) {
        std::printf("\n");
    }
    const EngineCounts& counts = engine.Counts();
    run.Buffers = counts.Buffers.load();
    run.Missed = counts.Missed.load();
    run.RealTime = counts.RealTime.load() == 1;
    run.MarkerNs = counts.MarkerNs.load();
    return run;
}

// Reads the report the run wrote and tells what it holds.
int Summarise(const fs::path& folder, const RunFigures& run)
{
    const fs::path newest = NewestReport(folder);
    if (newest.empty()) {
        std::printf("no report was written\n");
        return 1;
    }
    // Opened without waiting: the entry listed may have been replaced since.
    std::string bytes;
    if (!ReadRegularFile(newest, bytes)) {
        std::printf("the report %s could not be read as a regular file\n", newest.string().c_str());
        return 1;
    }
    PrintSummary(newest, TallyReport(bytes), run);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    DemoOptions options;
    if (!ParseOptions(argc, argv, options)) {
        return 2;
    }
    fs::path folder;
    if (!PrepareReportFolder(argv, options, folder)) {
        return 1;
    }
    KestovCalls kestov{};
    if (!LoadKestov(kestov)) {
        std::fprintf(stderr, "demo_host: cannot find or load the Kestov library\n");
        return 1;
    }
    kestov.Name("Demo Control");
    kestov.Start();
    const RunFigures run = Capture(kestov, options);
    kestov.Stop();
    kestov.Diagnose();
    return Summarise(folder, run);
}
