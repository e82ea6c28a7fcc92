// Records real captures' trace files, and plays saved ones through the
// analysis again: a change that must leave reports as they were is checked
// by replaying the same files with the build before it and the build after.
//
//   report_replay record <folder> <seconds> [spinners]
//       one capture of the real kernel while an engine thread marks every
//       millisecond (video syncs, a transport start and stop, an engine
//       error now and then) and `spinners` threads load the machine; keeps
//       kernel.etl and private.etl in <folder>, with the live report.
//   report_replay replay <kernel.etl> <private.etl> <report> [<schedule>]
//       the analysis of the two files into <report> (and its schedule).
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "analysis/report_stream.h"
#include "analysis/schedule_file.h"
#include "analysis/trace_log_manager.h"
#include "control/diagnostics.h"
#include "include/kestov.h"

namespace fs = std::filesystem;

namespace {

std::u16string Wide(const std::string& path)
{
    return std::u16string(path.begin(), path.end());
}

// The trace paths the library keeps are in Windows form ("C:" and
// backslashes over the POSIX temporary folder).
std::string Posix(const WCHAR* path)
{
    std::string result;
    for (const WCHAR* p = path[0] != 0 && path[1] == u':' ? path + 2 : path; *p != 0; ++p) {
        result.push_back(*p == u'\\' ? '/' : static_cast<char>(*p));
    }
    return result;
}

void SleepUntil(timespec& next, long stepNs)
{
    next.tv_nsec += stepNs;
    while (next.tv_nsec >= 1000000000L) {
        next.tv_nsec -= 1000000000L;
        ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
}

void Engine(double seconds)
{
    SetThreadFriendlyName("replay engine");
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const long periods = static_cast<long>(seconds * 1000);
    LogDiagnosticEvent(KESTOV_EVENT_DECK_START);
    for (long n = 0; n < periods; ++n) {
        LogDiagnosticEvent(KESTOV_EVENT_BUFFER_EDGE);
        if (n % 16 == 0) {
            LogDiagnosticEvent(KESTOV_EVENT_VIDEO_SYNC);
        }
        if (n % 700 == 350) {
            LogDiagnosticEvent(KESTOV_EVENT_ENGINE_ERROR);
        }
        SleepUntil(next, 1000000L);
    }
    LogDiagnosticEvent(KESTOV_EVENT_DECK_STOP);
}

int Record(const fs::path& folder, double seconds, int spinners)
{
    fs::create_directories(folder);
    fs::create_directories(fs::read_symlink("/proc/self/exe").parent_path() / "MarlowenKestov");
    std::atomic<bool> stop{false};
    std::vector<std::thread> load;
    for (int i = 0; i < spinners; ++i) {
        load.emplace_back([&stop, i] {
            SetThreadFriendlyName(("replay load " + std::to_string(i)).c_str());
            volatile unsigned long long sum = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                for (int k = 0; k < 100000; ++k) {
                    sum = sum + static_cast<unsigned long long>(k);
                }
                usleep(200);
            }
        });
    }
    StartEngineDiagnostics();
    std::thread engine(Engine, seconds);
    engine.join();
    StopEngineDiagnostics();
    stop = true;
    for (auto& thread : load) {
        thread.join();
    }
    const std::string kernel = Posix(KernelTracePath);
    const std::string markers = Posix(PrivateTracePath);
    std::error_code error;
    fs::copy_file(kernel, folder / "kernel.etl", fs::copy_options::overwrite_existing, error);
    if (error) {
        std::fprintf(stderr, "cannot keep the kernel file '%s': %s\n", kernel.c_str(), error.message().c_str());
        return 1;
    }
    fs::copy_file(markers, folder / "private.etl", fs::copy_options::overwrite_existing, error);
    if (error) {
        std::fprintf(stderr, "cannot keep the marker file '%s': %s\n", markers.c_str(), error.message().c_str());
        return 1;
    }
    DiagnoseEngineAndReport();
    return 0;
}

int Replay(const std::string& kernel, const std::string& markers, const std::string& report,
           const std::string& schedulePath)
{
    ReportStream* stream = ReportStream::Open(Wide(report).c_str());
    if (stream == nullptr) {
        std::fprintf(stderr, "cannot open '%s'\n", report.c_str());
        return 1;
    }
    ScheduleFile* schedule = schedulePath.empty() ? nullptr : ScheduleFile::Open(Wide(schedulePath).c_str());
    {
        CTraceLogManager manager;
        manager.OpenLogFile(Wide(kernel).c_str());
        manager.OpenLogFile(Wide(markers).c_str());
        // The clock rate stands in only where a trace records none.
        manager.ProcessLogFiles(stream, 1000, schedule);
        manager.CloseLogFiles();
    }
    delete schedule;
    stream->Close();
    delete stream;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "record" && argc >= 4) {
        return Record(argv[2], std::atof(argv[3]), argc > 4 ? std::atoi(argv[4]) : 0);
    }
    if (mode == "replay" && argc >= 5) {
        return Replay(argv[2], argv[3], argv[4], argc > 5 ? argv[5] : "");
    }
    std::fprintf(stderr,
                 "usage: report_replay record <folder> <seconds> [spinners]\n"
                 "       report_replay replay <kernel.etl> <private.etl> <report> [<schedule>]\n");
    return 2;
}
