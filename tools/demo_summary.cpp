/*
 * Picks the newest report in a folder, counts what its text holds and prints that beside the
 * figures the run itself gathered. The steps are separate so that the caller can read the file
 * between them: NewestReport gives the path, TallyReport works on the bytes alone, and
 * PrintSummary joins the tally with RunFigures. The tally lines kept for printing are also what
 * decides whether the advice on kernel tracing is shown.
 */
#include "tools/demo_summary.h"

#include <cstdio>
#include <sstream>

#include "tools/demo_coverage.h"

namespace fs = std::filesystem;

namespace {

// No kernel logger, no capture: the private session is not tried without
// it, so the report stays empty. A kernel that recorded nothing shows as
// markers without kernel events.
void PrintWhyNotTraced(const ReportTally& tally)
{
    // Two cases go on to the advice: a report with no lines, and one whose tally counts 0 thread
    // events and 0 ISR/DPC events. One nonzero count is enough to return.
    if (tally.Lines != 0 && !KernelEventsMissing(tally.Tally)) {
        return;
    }
    std::printf("\nThe kernel was not traced: %s\n"
                "Tracing the kernel needs the right to: on Linux run as root, or as a member of the\n"
                "group that `sudo kestov-setup-tracing` sets up (`kestov-setup-tracing --check` says\n"
                "what is missing); on Windows run as an administrator. Another host capturing at the\n"
                "same time holds the one kernel logger: then wait until it is done.\n",
                tally.Lines == 0 ? "the kernel logger could not be started, so nothing was\n"
                                   "recorded and the report is empty."
                                 : "the report holds the host's markers only, with no context\n"
                                   "switches, interrupts or DPCs.");
}

}  // namespace

fs::path NewestReport(const fs::path& folder)
{
    fs::path newest;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        std::error_code skip;
        // symlink_status looks at the entry itself, so a link to a .txt file is passed over. On
        // equal write times the entry listed first stays.
        if (fs::is_regular_file(entry.symlink_status(skip)) && entry.path().extension() == ".txt" &&
            (newest.empty() || fs::last_write_time(entry.path(), skip) > fs::last_write_time(newest, skip))) {
            newest = entry.path();
        }
    }
    // Still empty when the folder cannot be opened or holds no such file; Summarise takes that as
    // no report written.
    return newest;
}

ReportTally TallyReport(const std::string& bytes)
{
    ReportTally tally;
    std::istringstream report(bytes);
    std::string line;
    while (std::getline(report, line)) {
        ++tally.Lines;
        // rfind with position 0 can match only at the start of the line, so it is a prefix test
        // that does not search the rest.
        if (line.rfind("\t*** VEXO Period was", 0) == 0) {
            ++tally.Periods;
        }
        if (line.rfind("There were", 0) == 0 || line.rfind("Processed", 0) == 0 || line.rfind("A total", 0) == 0) {
            // The comparison counts as 1 or 0, which drops a trailing carriage return and nothing
            // else. The added indent does no harm to KernelEventsMissing, which searches for its
            // words anywhere in the text.
            tally.Tally += "  " + line.substr(0, line.size() - (!line.empty() && line.back() == '\r')) + "\n";
        }
    }
    return tally;
}

void PrintSummary(const fs::path& report, const ReportTally& tally, const RunFigures& run)
{
    std::printf("report: %s\n  %ld lines, %ld engine periods, %ld buffers marked, %ld missed deadlines\n%s",
                report.string().c_str(), tally.Lines, tally.Periods, run.Buffers, run.Missed, tally.Tally.c_str());
    std::printf("  (Zent events: the host's markers; thread events: context switches; ISR/DPC events:\n"
                "  interrupts, DPCs (softirqs on Linux) and timer DPCs; lost: events the trace buffers had\n"
                "  no room for)\n");
    // Timed with the steady clock around each call, right after the engine
    // thread woke: caches are cold then, so this is well above the call's
    // cost in a hot loop (bench/README.md).
    std::printf("  engine thread: %s; marker call right after each wake: %.0f ns on average\n",
                run.RealTime ? "real-time priority" : "normal priority (real-time not allowed or not asked)",
                run.Buffers > 0 ? static_cast<double>(run.MarkerNs) / static_cast<double>(run.Buffers) : 0.0);
    // As an example, 0.05 s of CPU in a run of 10 s prints as 50.0 ms and 0.50%.
    if (run.Reader.Found) {
        std::printf("  kernel reader thread (reads the kernel's trace buffers): %.1f ms of CPU in %.1f s "
                    "(%.2f%% of one CPU)\n",
                    run.Reader.CpuSeconds * 1e3, run.RanSeconds, 100.0 * run.Reader.CpuSeconds / run.RanSeconds);
    }
    const std::string coverage = ReportCoverageLine(report.string());
    if (!coverage.empty()) {
        std::printf("  %s\n", coverage.c_str());
    }
    PrintWhyNotTraced(tally);
}
