// kestov-monitor: a Kestov host for the JACK server a user already runs. It
// marks every cycle of the server, finds dropouts, and a few seconds after
// each one writes a report and says what caused it.
#include <sched.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_line.h"
#include "flight_recorder.h"
#include "graph_start.h"
#include "history.h"
#include "jack_link.h"
#include "kestov_library.h"
#include "monitor_run.h"
#include "proc_threads.h"
#include "process_callback.h"
#include "report_folder.h"
#include "server_wait.h"
#include "signals.h"
#include "tracing_access.h"

namespace {

// Set for the per-user copy by the program that started it.
constexpr const char* CopyOfVariable = "KESTOV_MONITOR_COPY_OF";
constexpr const char* LibraryVariable = "KESTOV_MONITOR_LIBRARY";

std::string ThisProgram()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// Where the library is and whether this is the per-user copy, which the
// program that started it says in the environment.
struct Whereabouts {
    std::string Program;
    std::string LibraryPath;
    bool IsCopy = false;
    // Installed (the library in ../lib, not beside it), the monitor writes
    // nothing beside itself, as root or not: it runs from the user's copy.
    bool Installed = false;
};

Whereabouts FindWhereabouts()
{
    Whereabouts where;
    where.Program = ThisProgram();
    const char* copyOf = std::getenv(CopyOfVariable);
    const char* givenLibrary = std::getenv(LibraryVariable);
    where.IsCopy = copyOf != nullptr && givenLibrary != nullptr;
    where.LibraryPath = where.IsCopy ? std::string(givenLibrary) : monitor::FindKestovLibrary(where.Program);
    where.Installed = !where.IsCopy && !where.LibraryPath.empty() &&
                      where.LibraryPath != where.Program.substr(0, where.Program.rfind('/') + 1) + "libkestov.so";
    return where;
}

// Runs the per-user copy in this process's place; returns only on failure,
// with the exit status.
int RunUserCopy(const Whereabouts& where, char** argv, const std::string& error)
{
    std::string copy;
    std::string copyError;
    if (where.IsCopy || !monitor::PrepareUserCopy(where.Program, copy, copyError)) {
        std::fprintf(stderr, "kestov-monitor: %s%s%s\n", error.c_str(), error.empty() ? "" : "; ",
                     where.IsCopy ? "the per-user copy cannot write its reports either" : copyError.c_str());
        return 1;
    }
    // The library writes reports beside the running executable: run
    // the copy, with the library of this installation.
    setenv(CopyOfVariable, where.Program.c_str(), 1);
    setenv(LibraryVariable, where.LibraryPath.c_str(), 1);
    // The copy links the platform layer, which its run path ($ORIGIN/..)
    // does not reach from the user's folder: after what the caller set
    // (pw-jack's libjack comes first), the installation's lib/.
    const std::string libraries = where.LibraryPath.substr(0, where.LibraryPath.rfind('/'));
    const char* searched = std::getenv("LD_LIBRARY_PATH");
    setenv("LD_LIBRARY_PATH",
           (searched != nullptr && searched[0] != 0 ? std::string(searched) + ":" + libraries : libraries).c_str(), 1);
    execv(copy.c_str(), argv);
    std::perror("kestov-monitor: cannot run its per-user copy");
    return 1;
}

// --json: the JSON lines alone on stdout, everything else on stderr. False
// after saying why it cannot be done.
bool SplitOutputForJson(FILE*& json)
{
    const int jsonFd = dup(STDOUT_FILENO);
    json = jsonFd >= 0 ? fdopen(jsonFd, "w") : nullptr;
    if (json == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::perror("kestov-monitor: --json");
        return false;
    }
    return true;
}

// The run's folder and files: what a killed run left removed, the trace
// files opened, earlier reports adopted. False with `error` set.
bool OpenRun(const std::string& program, const std::string& folder, FILE* json, const monitor::ProcessState& state,
             const monitor::MonitorOptions& options, monitor::MonitorRun& run, std::string& error)
{
    run.ReportFolder = folder;
    run.Json = json;
    run.Totals.StartNs = monitor::MonotonicNs();
    run.EndNs = options.Seconds > 0 ? run.Totals.StartNs + static_cast<uint64_t>(options.Seconds * 1e9) : 0;
    const std::string base = program.substr(0, program.rfind('/'));
    const monitor::Leftovers leftovers = monitor::RemoveLeftovers(base, folder);
    if (leftovers.Folders > 0) {
        std::printf("kestov-monitor: removed what an earlier run that was killed left: %d trace file%s, %d empty "
                    "report%s\n",
                    leftovers.TraceFiles, leftovers.TraceFiles == 1 ? "" : "s", leftovers.EmptyReports,
                    leftovers.EmptyReports == 1 ? "" : "s");
    }
    if (!run.Traces.Open(base, error)) {
        return false;
    }
    run.Keeper.AdoptEarlier(folder);
    run.Dropouts = std::make_unique<monitor::DropoutLog>(state.Watch.Counters);
    return true;
}

void SayWhatIsMonitored(const monitor::JackLink& link, const std::string& folder, bool isCopy)
{
    std::printf("kestov-monitor: %s '%s', %u frames at %u Hz; reports go to %s%s\n", link.Kind, link.Server.c_str(),
                link.Frames.load(), link.SampleRate.load(), folder.c_str(),
                isCopy ? " (beside a copy of this program in a folder of its own: an installed monitor writes into no "
                         "folder of its program, nor does one whose folder this user may not write)"
                       : "");
    if (!link.RealTime) {
        std::printf("kestov-monitor: the server does not run in real time, so its timing says little about "
                    "dropouts: start it with real-time scheduling (jackd -R, and the user in a group with "
                    "rtprio, such as audio)\n");
    }
    std::fflush(stdout);
}

// The process thread says who it is once it has run.
void DescribeProcessThread(const monitor::ProcessState& state, const monitor::JackLink& link)
{
    for (int i = 0; i < 100 && !state.Thread.Ready.load(); ++i) {
        usleep(20000);
    }
    // The server gives the thread its scheduling after the thread starts:
    // read it from the system once the thread has run a while.
    usleep(200000);
    monitor::ThreadFacts process;
    if (state.Thread.Ready.load() && monitor::LookUpThread(state.Thread.Tid.load(), process)) {
        const bool realTime = process.Policy == SCHED_FIFO || process.Policy == SCHED_RR;
        std::printf("kestov-monitor: process thread %s%s\n", monitor::DescribeThread(process).c_str(),
                    realTime ? "" : ", not real-time");
        if (!realTime && link.RealTime) {
            std::printf("kestov-monitor: the server could not give this client real-time scheduling: allow "
                        "this user real-time priorities (limits.conf rtprio, or the audio group)\n");
        }
        std::fflush(stdout);
    }
}

// The server: PipeWire's own client where one answers (it sees every node
// of the graph), else JACK (waited for with --wait).
class ServerConnection {
public:
    ServerConnection(const monitor::MonitorOptions& options, monitor::ProcessState& state, monitor::JackLink& link,
                     monitor::PipeWireLink& pipewire)
        : Options(options), State(state), Link(link), PipeWire(pipewire), UsePipeWire(monitor::ChoosePipeWire(options))
    {
    }

    bool Connect(std::string& error)
    {
        return monitor::ConnectWaiting(
            Options, Options.Server.empty() ? std::string("default") : Options.Server,
            [&](std::string& why) {
                return UsePipeWire ? monitor::StartPipeWireGraph(Options, State, PipeWire, Link, Graph, why)
                                   : monitor::ConnectToJack(Options.Server, Options.ClientName, State, Link, why);
            },
            error);
    }

    void Disconnect()
    {
        Graph.reset();
        if (UsePipeWire) {
            PipeWire.Disconnect();
        } else {
            monitor::DisconnectFromJack(State);
        }
    }

    monitor::GraphWatch* GraphOfServer() const { return Graph.get(); }

private:
    const monitor::MonitorOptions& Options;
    monitor::ProcessState& State;
    monitor::JackLink& Link;
    monitor::PipeWireLink& PipeWire;
    const bool UsePipeWire;
    std::unique_ptr<monitor::GraphWatch> Graph;
};

// Records until --seconds, Ctrl-C or the server's end; with --wait, a
// server that ends is waited for again, as a service does. Returns the exit
// status.
int RecordUntilEnd(const monitor::MonitorOptions& options, monitor::MonitorRun& run, monitor::ProcessState& state,
                   monitor::JackLink& link, ServerConnection& server)
{
    for (;;) {
        const int status = monitor::RunFlightRecorder(options, run, state, link, server.GraphOfServer());
        server.Disconnect();
        if (!options.Wait || !link.ShutDown.load() || monitor::StopRequested != 0) {
            return status;
        }
        std::string error;
        if (!server.Connect(error)) {
            return monitor::StopRequested != 0 ? 0 : 1;
        }
        std::printf("kestov-monitor: connected again to the %s '%s', %u frames at %u Hz\n", link.Kind,
                    link.Server.c_str(), link.Frames.load(), link.SampleRate.load());
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    monitor::MonitorOptions options;
    std::string error;
    if (!monitor::ParseMonitorOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::fprintf(stderr, "kestov-monitor: %s\n%s", error.c_str(), monitor::MonitorUsage());
        return 2;
    }
    if (options.Help) {
        std::printf("%s", monitor::MonitorUsage());
        return 0;
    }
    if (options.Version) {
        std::printf("kestov-monitor %s\n", KSV_VERSION);
        return 0;
    }

    const Whereabouts where = FindWhereabouts();
    if (options.History) {
        return monitor::PrintHistory(where.Program, where.Installed, options.Since);
    }
    std::string folder;
    if (where.Installed || !monitor::ReportFolderBeside(where.Program, folder, error, false)) {
        return RunUserCopy(where, argv, error);
    }
    unsetenv(CopyOfVariable);
    unsetenv(LibraryVariable);

    FILE* json = nullptr;
    if (options.Json && !SplitOutputForJson(json)) {
        return 1;
    }
    monitor::CatchEndingSignals();

    static monitor::ProcessState state;
    if (!monitor::LoadKestovLibrary(where.LibraryPath, state.Kestov, error)) {
        std::fprintf(stderr, "kestov-monitor: %s\n", error.c_str());
        return 1;
    }
    state.Kestov.Name("Monitor Control");
    state.Watch.SetLateFactor(options.LateFactor);

    static monitor::JackLink link;
    static monitor::PipeWireLink pipewire;
    ServerConnection server(options, state, link, pipewire);
    if (!server.Connect(error)) {
        std::fprintf(stderr, "kestov-monitor: %s\n", error.c_str());
        return 1;
    }
    // Only now that a server took the client: its folder, its files.
    if (!monitor::ReportFolderBeside(where.Program, folder, error)) {
        std::fprintf(stderr, "kestov-monitor: %s\n", error.c_str());
        return 1;
    }
    static monitor::MonitorRun run(options.Keep, options.MaxBytes);
    if (!OpenRun(where.Program, folder, json, state, options, run, error)) {
        std::fprintf(stderr, "kestov-monitor: %s\n", error.c_str());
        return 1;
    }
    SayWhatIsMonitored(link, folder, where.IsCopy);
    DescribeProcessThread(state, link);

    const int status = RecordUntilEnd(options, run, state, link, server);
    run.Dropouts.reset();
    run.Traces.Close();
    std::printf("%s\n", run.Summary(monitor::MonotonicNs()).c_str());
    std::fflush(stdout);
    return status;
}
