#include "flight_recorder.h"

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "capture_failure.h"
#include "kernel_file_fill.h"
#include "proc_threads.h"
#include "report_folder.h"
#include "side_file.h"
#include "thread_names_file.h"
#include "verdict.h"

namespace monitor {

volatile std::sig_atomic_t StopRequested = 0;

namespace {

constexpr auto Poll = std::chrono::milliseconds(100);
// While a report is due: how often the kernel file's fill is looked at. A
// busy machine fills 10 MB in a second.
constexpr auto ArmedPoll = std::chrono::milliseconds(20);
// Times listed of the dropouts of one gap between captures.
constexpr size_t MaxListedTimes = 8;
constexpr uint64_t ProgressEveryNs = 500000000ull;
// While the kernel logger cannot be had, a capture is tried this often.
constexpr uint64_t RetryEveryNs = 10000000000ull;

std::string SignsText(uint32_t signs)
{
    std::string text;
    for (int i = 0; i < SignCount; ++i) {
        if ((signs & (1u << i)) != 0) {
            text += (text.empty() ? "" : ", ") + std::string(SignName(i));
        }
    }
    return text.empty() ? std::string("none") : text;
}

std::string ClockOf(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    char text[16];
    std::strftime(text, sizeof(text), "%H:%M:%S", &local);
    return text;
}

std::string Clock()
{
    return ClockOf(std::time(nullptr));
}

// The wall-clock time of the monotonic `atNs`: a dropout's own time, not
// when it was printed.
std::string ClockAt(uint64_t atNs)
{
    const uint64_t now = MonotonicNs();
    const double ago = now > atNs ? static_cast<double>(now - atNs) / 1e9 : 0;
    const auto when = std::chrono::system_clock::now() - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                             std::chrono::duration<double>(ago));
    return ClockOf(std::chrono::system_clock::to_time_t(when));
}

// "2 dropouts at 13:06:44 and 13:06:45 fell between captures: not recorded"
std::string BetweenCapturesLine(const std::vector<uint64_t>& atNs)
{
    std::string times;
    const size_t listed = std::min(atNs.size(), MaxListedTimes);
    for (size_t i = 0; i < listed; ++i) {
        times += (i == 0 ? "" : (i + 1 == listed && listed == atNs.size() ? " and " : ", ")) + ClockAt(atNs[i]);
    }
    if (listed < atNs.size()) {
        times += " and " + std::to_string(atNs.size() - listed) + " more";
    }
    return std::to_string(atNs.size()) + (atNs.size() == 1 ? " dropout at " : " dropouts at ") + times +
           " fell between captures: not recorded";
}

bool WriteSmallFile(const std::string& path, const std::string& text)
{
    // Beside our own report: never through a link or into a FIFO planted there.
    std::string why;
    if (!inspect::WriteSideFile(path, text, why)) {
        std::printf("  cannot write %s: %s\n", path.c_str(), why.c_str());
        return false;
    }
    return true;
}

std::string PagePath(const std::string& report)
{
    const std::string names = inspect::ThreadNamesPath(report);
    return names.substr(0, names.size() - 6) + ".html";
}

class Recorder {
public:
    Recorder(const MonitorOptions& options, MonitorRun& run, ProcessState& state, JackLink& link, GraphWatch* graph)
        : Options(options), Folder(run.ReportFolder), Run_(run), State(state), Link(link), Graph(graph),
          Keeper(run.Keeper), StoppedAt(run.Journaled)
    {
    }

    int Run();

private:
    bool StartCapture();
    bool WriteReport(bool last);
    void DiscardCapture();
    struct StoppedCapture;
    StoppedCapture StopCapture();
    bool RemoveEmptyReport(const StoppedCapture& stopped, struct stat& written);
    std::vector<std::string> WriteSideFiles(const std::string& report, const std::vector<inspect::ThreadNote>& notes);
    std::vector<std::string> PrintVerdict(const StoppedCapture& stopped, const ReportVerdict& verdict,
                                          const std::unordered_map<uint32_t, std::string>& names,
                                          const std::vector<std::string>& sideFiles, uint64_t beganNs);
    bool AfterReport(const ReportVerdict& verdict, const struct stat& written);
    void RecordWithoutCapture();
    // Journals the dropouts after the last stop up to `upTo`, which no
    // report holds.
    void RecordUnreported(uint64_t upTo, const std::string& note);
    void NoteDropouts();
    void Progress(bool force);
    bool ReportDue(uint64_t now);
    void Arm(uint64_t atNs);
    void NoteGapDropouts(uint64_t from, uint64_t gapBeganNs);
    void ExplainMissingKernelEvents(const ReportVerdict& verdict, double share, uint64_t lost) const;

    const MonitorOptions& Options;
    std::string Folder;
    MonitorRun& Run_;
    ProcessState& State;
    JackLink& Link;
    GraphWatch* Graph;
    ReportKeeper& Keeper;
    std::string Report;            // of the running capture
    std::set<std::string> Known;   // this process's report files so far
    std::time_t LastStart = 0;
    uint64_t Handled = 0;          // dropouts printed
    uint64_t FirstOfCapture = 0;   // the first dropout of the running capture
    bool Armed = false;
    uint64_t DeadlineNs = 0;
    uint64_t ArmedAtNs = 0;
    KernelFileFill ArmedFill;       // the kernel file's fill when the dropout was seen
    std::vector<uint64_t> GapDropouts;  // of the last gap between captures, their times
    uint64_t BetweenCaptures = 0;       // dropouts in every gap so far
    uint64_t Reports = 0;
    uint64_t SignCounts[SignCount] = {};
    bool Tty = isatty(STDOUT_FILENO) != 0;
    bool ProgressShown = false;
    bool TracingHintGiven = false;
    bool Capturing = false;        // the kernel session of the running capture started
    uint64_t StoppedAt = 0;        // dropouts counted when the last capture stopped (or journaled before)
    uint64_t RetryNs = 0;          // when to try a capture again
    std::string NotCapturingWhy;   // said once for each new reason
};

bool Recorder::StartCapture()
{
    // The library names a report by the second of its start: a second start
    // in the same second would empty the report just written.
    while (std::time(nullptr) == LastStart) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    LastStart = std::time(nullptr);
    State.Kestov.Start();
    Report.clear();
    for (const std::string& report : ReportsOfProcess(Folder, static_cast<int>(getpid()))) {
        if (Known.insert(report).second) {
            Report = report;
        }
    }
    if (Report.empty()) {
        std::fprintf(stderr, "kestov-monitor: the capture did not start: no report file appeared in %s (%s)\n",
                     Folder.c_str(),
                     access(Folder.c_str(), W_OK) != 0 ? "it is not writable" : SpaceText(Folder).c_str());
        return false;
    }
    Run_.Traces.NoteReport(Report);
    FirstOfCapture = State.Watch.Counters.Dropouts.load(std::memory_order_acquire);
    RecordUnreported(FirstOfCapture, "between two captures");
    Capturing = Run_.Traces.HasKernelTrace();
    if (!Capturing) {
        // The library started nothing, and its report would stay empty:
        // it is closed and removed at once, and the reason said.
        State.Kestov.Stop();
        State.Kestov.Diagnose();
        struct stat info{};
        if (lstat(Report.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) {
            unlink(Report.c_str());
        }
        Report.clear();
        RetryNs = MonotonicNs() + RetryEveryNs;
        const std::string why = WhyNoKernelSession();
        if (why != NotCapturingWhy) {
            NotCapturingWhy = why;
            std::printf("%s kestov-monitor: no capture: %s. Dropouts are still listed, and kept in the journal "
                        "without a cause.\n",
                        Clock().c_str(), why.c_str());
            std::fflush(stdout);
        }
    } else if (!NotCapturingWhy.empty()) {
        NotCapturingWhy.clear();
        std::printf("%s kestov-monitor: the capture runs again\n", Clock().c_str());
        std::fflush(stdout);
    }
    return true;
}

void Recorder::RecordUnreported(uint64_t upTo, const std::string& note)
{
    if (upTo > StoppedAt) {
        Run_.Record(Run_.Dropouts->Between(StoppedAt, upTo), Link.Server, std::string(), nullptr, {}, std::string(),
                    "in no report: " + note);
        Run_.Dropouts->Forget(upTo);
        StoppedAt = upTo;
    }
}

void Recorder::RecordWithoutCapture()
{
    const uint64_t count = State.Watch.Counters.Dropouts.load(std::memory_order_acquire);
    // The reason's first words: "another program holds the kernel logger".
    std::string reason = NotCapturingWhy.substr(0, NotCapturingWhy.find_first_of(":(.,;"));
    while (!reason.empty() && reason.back() == ' ') {
        reason.pop_back();
    }
    RecordUnreported(count, "no capture ran: " + reason);
    FirstOfCapture = count;
}

void Recorder::NoteDropouts()
{
    const uint64_t count = State.Watch.Counters.Dropouts.load(std::memory_order_acquire);
    for (; Handled < count; ++Handled) {
        const DropoutRecord& record = State.Watch.Counters.Recent[Handled % DropoutRing];
        const uint64_t atNs = record.AtNs.load(std::memory_order_relaxed);
        const uint64_t lateNs = record.LateNs.load(std::memory_order_relaxed);
        if (Handled + DropoutRing < count) {
            continue;  // overwritten already; counted in the totals
        }
        if (ProgressShown) {
            std::printf("\n");
            ProgressShown = false;
        }
        const uint32_t signs = record.Signs.load(std::memory_order_relaxed);
        for (int i = 0; i < SignCount; ++i) {
            SignCounts[i] += (signs >> i) & 1u;
        }
        std::printf("%s xrun %llu (%s)", ClockAt(atNs).c_str(), static_cast<unsigned long long>(Handled + 1),
                    SignsText(signs).c_str());
        if (lateNs > 0) {
            std::printf(", the cycle started %.1f ms late", static_cast<double>(lateNs) / 1e6);
        }
        std::printf("\n");
        if (!Armed && Capturing && Handled >= FirstOfCapture) {
            Arm(atNs);
        }
    }
    std::fflush(stdout);
}

void Recorder::Arm(uint64_t atNs)
{
    Armed = true;
    ArmedAtNs = atNs;
    DeadlineNs = atNs + static_cast<uint64_t>(Options.AfterSeconds * 1e9);
    ArmedFill = QueryKernelFileFill();
}

void Recorder::Progress(bool force)
{
    static uint64_t lastNs = 0;
    const uint64_t now = MonotonicNs();
    if (!Tty || (!force && now - lastNs < ProgressEveryNs)) {
        return;
    }
    lastNs = now;
    const uint32_t frames = Link.Frames.load();
    const uint32_t rate = Link.SampleRate.load();
    // By sign, as each dropout was first seen.
    std::string signs;
    for (int i = 0; i < SignCount; ++i) {
        if (SignCounts[i] > 0) {
            signs += (signs.empty() ? " (" : ", ") + std::string(SignName(i)) + " " + std::to_string(SignCounts[i]);
        }
    }
    if (!signs.empty()) {
        signs += ")";
    }
    std::printf("\rserver '%s': %u frames at %u Hz (%.2f ms), xruns %llu%s, reports %llu%s%s", Link.Server.c_str(),
                frames, rate, rate > 0 ? 1000.0 * frames / rate : 0.0,
                static_cast<unsigned long long>(State.Watch.Counters.Dropouts.load()), signs.c_str(),
                static_cast<unsigned long long>(Reports),
                BetweenCaptures > 0 ? (", between captures " + std::to_string(BetweenCaptures)).c_str() : "",
                Armed ? ", writing a report soon" : "          ");
    std::fflush(stdout);
    ProgressShown = true;
}

// What a stopped capture leaves for its report.
struct Recorder::StoppedCapture {
    std::string Report;
    // Names of the threads while they still ran, for those the verdict
    // blames.
    std::unordered_map<int, ThreadFacts> Running;
    double Share = 0;   // of the kernel file, what came after the dropout
    uint64_t Lost = 0;  // kernel events since the dropout
    uint64_t GapBeganNs = 0;
    uint64_t Dropouts = 0;  // counted at the stop
    bool HadDropout = false;
    uint64_t XrunNs = 0;
    uint64_t FirstDropout = 0;
    std::vector<DropoutDetail> Details;
};

Recorder::StoppedCapture Recorder::StopCapture()
{
    StoppedCapture stopped;
    // Read before the stop, so that the gap between two captures is the
    // stop, the report and the next start alone.
    stopped.Running = SnapshotThreads();
    const KernelFileFill fill = QueryKernelFileFill();
    stopped.Share = Armed ? KernelFileShareSince(ArmedFill, fill) : 0;
    stopped.Lost = Armed && fill.Known && ArmedFill.Known && fill.EventsLost > ArmedFill.EventsLost
                       ? fill.EventsLost - ArmedFill.EventsLost
                       : 0;
    stopped.GapBeganNs = MonotonicNs();
    stopped.Dropouts = State.Watch.Counters.Dropouts.load(std::memory_order_acquire);
    State.Kestov.Stop();
    State.Kestov.Diagnose();
    stopped.Report = Report;
    stopped.HadDropout = Armed;
    stopped.XrunNs = ArmedAtNs;
    stopped.FirstDropout = FirstOfCapture;
    // Taken before the next capture starts, which forgets what it follows.
    stopped.Details = Run_.Dropouts->Between(stopped.FirstDropout, stopped.Dropouts);
    StoppedAt = stopped.Dropouts;
    Armed = false;
    return stopped;
}

// The capture ran, so an empty report is one the folder did not take: it
// is removed and journaled. `written` is the report's status.
bool Recorder::RemoveEmptyReport(const StoppedCapture& stopped, struct stat& written)
{
    const std::string& report = stopped.Report;
    if (lstat(report.c_str(), &written) != 0 || !S_ISREG(written.st_mode) || written.st_size != 0) {
        return false;
    }
    unlink(report.c_str());
    std::printf("%s kestov-monitor: the report %s is empty: the folder cannot take it (%s); removed\n",
                Clock().c_str(), report.c_str(), SpaceText(Folder).c_str());
    Run_.Record(stopped.Details, Link.Server, std::string(), nullptr, {}, std::string(),
                "the report folder could not take the report");
    std::fflush(stdout);
    return true;
}

// Who the threads that the verdict blames are: the system's facts while
// they run or ran at the stop, else what the schedule beside the report
// saw. `notes` gets the same names for the names file.
std::unordered_map<uint32_t, std::string> NameThreads(const ReportVerdict& verdict,
                                                       const std::unordered_map<int, ThreadFacts>& running,
                                                       std::vector<inspect::ThreadNote>& notes)
{
    std::unordered_map<uint32_t, std::string> names;
    for (const uint32_t thread : ThreadsToName(verdict)) {
        ThreadFacts facts;
        const int tid = static_cast<int>(thread);
        std::string text;
        if (LookUpThread(tid, facts)) {
            text = DescribeThread(facts);
        } else if (const auto found = running.find(tid); found != running.end()) {
            text = DescribeThread(found->second);
        } else if (const std::string* scheduled = inspect::ThreadName(*verdict.Parsed, thread)) {
            // Ended before the report, but the schedule beside it saw it.
            text = *scheduled;
        } else {
            text = DescribeEndedThread(tid);
        }
        names[thread] = text;
        notes.push_back({thread, text});
    }
    return names;
}

// The names file and, with --html, the inspector's page beside the report.
std::vector<std::string> Recorder::WriteSideFiles(const std::string& report,
                                                  const std::vector<inspect::ThreadNote>& notes)
{
    std::vector<std::string> sideFiles;
    if (!notes.empty()) {
        const std::string path = inspect::ThreadNamesPath(report);
        if (WriteSmallFile(path, inspect::FormatThreadNames(notes))) {
            sideFiles.push_back(path);
        }
    }
    if (Options.Html) {
        const std::string page = PagePath(report);
        std::string error;
        if (WriteReportPage(report, page, error)) {
            sideFiles.push_back(page);
        } else {
            std::printf("  %s\n", error.c_str());
        }
    }
    return sideFiles;
}

// What the report holds, said on the terminal; returns the verdict's lines.
std::vector<std::string> Recorder::PrintVerdict(const StoppedCapture& stopped, const ReportVerdict& verdict,
                                                const std::unordered_map<uint32_t, std::string>& names,
                                                const std::vector<std::string>& sideFiles, uint64_t beganNs)
{
    std::printf("%s report %s: %zu periods of %.0f us, late %zu, engine errors %zu\n", Clock().c_str(),
                stopped.Report.c_str(), verdict.Periods, verdict.NominalUs, verdict.Late, verdict.EngineErrors);
    if (verdict.CutShort) {
        std::printf("  the report is cut short: the report folder is full (%s)\n", SpaceText(Folder).c_str());
    }
    if (stopped.HadDropout && stopped.Dropouts > stopped.FirstDropout) {
        uint32_t signs = 0;
        for (const DropoutDetail& detail : stopped.Details) {
            signs |= detail.Signs;
        }
        std::printf("  xruns %llu to %llu, found by: %s; verdict %.1f s after the first (analysis %.1f s)\n",
                    static_cast<unsigned long long>(std::min(stopped.FirstDropout + 1, stopped.Dropouts)),
                    static_cast<unsigned long long>(stopped.Dropouts),
                    SignsText(signs).c_str(), static_cast<double>(MonotonicNs() - stopped.XrunNs) / 1e9,
                    static_cast<double>(MonotonicNs() - beganNs) / 1e9);
    }
    const std::vector<std::string> lines = VerdictLines(verdict, names);
    for (const std::string& line : lines) {
        std::printf("  %s\n", line.c_str());
    }
    if (lines.empty()) {
        std::printf("  no late period\n");
    }
    if (Graph != nullptr) {
        for (const std::string& line : Graph->ReportLines(verdict)) {
            std::printf("  %s\n", line.c_str());
        }
    }
    if (stopped.HadDropout) {
        ExplainMissingKernelEvents(verdict, stopped.Share, stopped.Lost);
    }
    if (!GapDropouts.empty()) {
        std::printf("  %s\n", BetweenCapturesLine(GapDropouts).c_str());
        GapDropouts.clear();
    }
    for (const std::string& side : sideFiles) {
        std::printf("  beside it: %s\n", side.c_str());
    }
    return lines;
}

// The folder pruned to --keep and --max-size; false when it has no room
// for the next report, which ends the monitor.
bool Recorder::AfterReport(const ReportVerdict& verdict, const struct stat& written)
{
    for (const std::string& removed : Keeper.Prune()) {
        std::printf("  removed an earlier report (--keep %u%s): %s\n", Options.Keep,
                    Options.MaxBytes > 0 ? ", --max-size" : "", removed.c_str());
    }
    if (verdict.CutShort && FreeBytes(Folder) < static_cast<uint64_t>(written.st_size)) {
        std::printf("kestov-monitor: the report folder %s has no room for the next report: the monitor ends\n",
                    Folder.c_str());
        std::fflush(stdout);
        DiscardCapture();
        return false;
    }
    if (verdict.NoKernelEvents && !TracingHintGiven) {
        TracingHintGiven = true;
        std::printf("  no kernel events recorded: kernel tracing is not allowed for this user. Run as root, or\n"
                    "  as a member of the tracing group (sudo kestov-setup-tracing; kestov-setup-tracing --check).\n");
    }
    return true;
}

bool Recorder::WriteReport(bool last)
{
    const uint64_t beganNs = MonotonicNs();
    const StoppedCapture stopped = StopCapture();
    bool started = true;
    if (!last) {
        started = StartCapture();
        NoteGapDropouts(stopped.Dropouts, stopped.GapBeganNs);
    }
    if (ProgressShown) {
        std::printf("\n");
        ProgressShown = false;
    }
    if (last) {
        RecordUnreported(State.Watch.Counters.Dropouts.load(), "after the last capture");
    }
    struct stat written{};
    if (RemoveEmptyReport(stopped, written)) {
        DiscardCapture();
        return false;
    }

    const std::string& report = stopped.Report;
    ReportVerdict verdict;
    std::string error;
    if (!JudgeReport(report, verdict, error)) {
        std::printf("report %s: %s\n", report.c_str(), error.c_str());
        Run_.Record(stopped.Details, Link.Server, std::string(), nullptr, {}, std::string(), error);
        return started;
    }
    std::vector<inspect::ThreadNote> notes;
    const std::unordered_map<uint32_t, std::string> names = NameThreads(verdict, stopped.Running, notes);
    const std::vector<std::string> sideFiles = WriteSideFiles(report, notes);
    ++Reports;
    ++Run_.Totals.Reports;
    Keeper.Add(report, sideFiles, stopped.HadDropout);

    const std::vector<std::string> lines = PrintVerdict(stopped, verdict, names, sideFiles, beganNs);
    Run_.Record(stopped.Details, Link.Server, report, &verdict, names, lines.empty() ? std::string() : lines.front(),
                verdict.CutShort ? "the report is cut short: the report folder is full" : "");
    if (!AfterReport(verdict, written)) {
        return false;
    }
    std::fflush(stdout);
    // The analysis and the verdict freed tens of megabytes in the middle of
    // the heap, which glibc keeps unless asked: give them back, so that a
    // monitor left running stays its size.
    malloc_trim(0);
    return started;
}

// The monitor ends on a full folder right after the next capture began:
// that capture is stopped unreported, and its report, still empty, goes.
void Recorder::DiscardCapture()
{
    if (Report.empty()) {
        return;
    }
    State.Kestov.Stop();
    struct stat info{};
    if (lstat(Report.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) {
        unlink(Report.c_str());
    }
    Report.clear();
    Capturing = false;
}

// A report is due --after seconds after the dropout, or sooner once what
// the kernel session wrote since the dropout takes a safe share of its
// circular file: stopped later, the file would have dropped the dropout's
// kernel events to keep the newest.
bool Recorder::ReportDue(uint64_t now)
{
    return Armed && (now >= DeadlineNs || KernelFileShareSince(ArmedFill, QueryKernelFileFill()) >= SafeKernelFileShare);
}

// The dropouts counted from `from` on that the watch saw after the gap
// began: no capture ran then.
void Recorder::NoteGapDropouts(uint64_t from, uint64_t gapBeganNs)
{
    for (uint64_t i = from; i < FirstOfCapture; ++i) {
        const uint64_t atNs = State.Watch.Counters.Recent[i % DropoutRing].AtNs.load(std::memory_order_relaxed);
        if (i + DropoutRing >= FirstOfCapture && atNs >= gapBeganNs) {
            GapDropouts.push_back(atNs);
            ++BetweenCaptures;
        }
    }
}

// When the dropout's period still lacks kernel events though the report
// has some: why, and what to do.
void Recorder::ExplainMissingKernelEvents(const ReportVerdict& verdict, double share, uint64_t lost) const
{
    bool missing = false;
    for (const PeriodVerdict& period : verdict.Worst) {
        missing = missing || period.Cause == "no kernel events recorded";
    }
    if (!missing || verdict.NoKernelEvents) {
        return;
    }
    if (share >= 1.0) {
        std::printf("  the dropout fell outside the kernel events: what came after it filled the circular kernel file "
                    "(%.0f%% of it) before the stop. Use a smaller --after\n",
                    100 * share);
    } else if (lost > 0) {
        std::printf("  the dropout fell outside the kernel events: %llu kernel events were lost after it (the kernel "
                    "wrote faster than they were read). Lighten the machine's load while hunting\n",
                    static_cast<unsigned long long>(lost));
    } else {
        std::printf("  the dropout fell outside the kernel events although the kernel file kept what came after it "
                    "(%.0f%% of it): the dropout came before the capture's kernel events began (at a capture's "
                    "start). The next dropout of its kind should be recorded\n",
                    100 * share);
    }
}

int Recorder::Run()
{
    if (!StartCapture()) {
        return 1;
    }
    const uint64_t endNs = Run_.EndNs;
    int status = 0;
    for (;;) {
        std::this_thread::sleep_for(Armed ? ArmedPoll : Poll);
        NoteDropouts();
        if (const uint64_t graphNs = Graph != nullptr ? Graph->Poll() : 0; graphNs != 0 && !Armed) {
            Arm(graphNs);  // a node of the graph was late, though ours was not
        }
        const uint64_t now = MonotonicNs();
        if (!Capturing) {
            RecordWithoutCapture();
        }
        if (StopRequested != 0 || (endNs != 0 && now >= endNs) || Link.ShutDown.load()) {
            if (Link.ShutDown.load()) {
                std::printf("\n%s kestov-monitor: the %s '%s' ended\n", Clock().c_str(), Link.Kind,
                            Link.Server.c_str());
                status = 1;
            }
            if (Capturing && !WriteReport(true)) {
                status = 1;
            }
            if (Graph != nullptr) {
                Graph->Summary();
            }
            if (BetweenCaptures > 0) {
                std::printf("kestov-monitor: %llu dropouts fell between captures: not recorded\n",
                            static_cast<unsigned long long>(BetweenCaptures));
            }
            break;
        }
        if (ReportDue(now)) {
            if (!WriteReport(false)) {
                return 1;
            }
        }
        if (!Capturing && now >= RetryNs && !StartCapture()) {
            return 1;
        }
        Progress(false);
    }
    return status;
}

}  // namespace

int RunFlightRecorder(const MonitorOptions& options, MonitorRun& run, ProcessState& state, JackLink& link,
                      GraphWatch* graph)
{
    Recorder recorder(options, run, state, link, graph);
    return recorder.Run();
}

}  // namespace monitor
