/*
 * Turns a report file into the monitor's verdict, its printed lines and its HTML page. JudgeReport
 * parses and inspects the file and keeps the parsed report in the verdict. ThreadsToName then
 * tells which threads still lack a name, and VerdictLines words the worst late period again with
 * the names the caller found. WriteReportPage stands apart: it reads the report from disk anew.
 */
#include "verdict.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "html_output.h"
#include "inspection.h"
#include "late_verdict.h"
#include "output_format.h"
#include "period_model.h"
#include "schedule_file.h"
#include "side_file.h"
#include "terminal_text.h"
#include "thread_names_file.h"

namespace monitor {

namespace {

// The library writes far less; anything larger is not one of its reports.
constexpr size_t MaxReportBytes = size_t{1} << 30;

// The report is in a folder others may write: read as a side file is.
bool ReadReportFile(const std::string& path, std::string& text, std::string& error)
{
    std::string why;
    if (inspect::ReadSideFile(path, MaxReportBytes, text, why) != inspect::FileRead::Read) {
        error = "cannot read " + path + ": " + why;
        return false;
    }
    return true;
}

}  // namespace

// When the report cannot be read, `verdict` is left as it was; otherwise it is reset first, so
// nothing of an earlier report remains. No late period is still a success, with Worst empty.
bool JudgeReport(const std::string& reportPath, ReportVerdict& verdict, std::string& error)
{
    std::string text;
    if (!ReadReportFile(reportPath, text, error)) {
        return false;
    }
    auto parsed = std::make_shared<inspect::Report>(inspect::ReadReport(text));
    // The schedule must be added before Inspect and the verdict below, which both work from the
    // parsed report.
    inspect::AddScheduleFile(reportPath, *parsed);
    const inspect::Report& report = *parsed;
    const inspect::Inspection inspection = inspect::Inspect(report, inspect::InspectOptions{});
    verdict = ReportVerdict{};
    verdict.Parsed = parsed;
    verdict.Periods = inspection.Summary.Periods;
    verdict.NominalUs = inspection.Summary.NominalUs;
    verdict.Late = inspection.Summary.Late;
    verdict.EngineErrors = inspection.Summary.EngineErrors;
    verdict.CutShort = report.CutShort;
    // Tallies that are absent say nothing about kernel events, so only tallies that are present
    // and count zero of both kinds set this.
    verdict.NoKernelEvents = report.Tallies.Present && report.Tallies.ThreadEvents == 0 &&
                             report.Tallies.InterruptEvents == 0;

    // The worst late period, in the inspector's own words.
    const inspect::LateVerdict late = inspect::VerdictOfLatePeriod(report, nullptr, inspect::LatePick::Worst);
    if (late.Found) {
        PeriodVerdict entry;
        // late.Period is an index from 0, while the verdict counts from 1: index 4 becomes period
        // 5.
        entry.Period = late.Period + 1;
        entry.AtSeconds = inspect::StartSeconds(report.Periods[late.Period]);
        entry.Us = late.Us;
        entry.OverUs = late.OverUs;
        entry.Late = late.Late;
        entry.EngineError = late.EngineError;
        entry.Cause = late.CauseWords;
        entry.CauseId = late.CauseField;
        entry.HasThread = late.HasCulprit;
        entry.Thread = late.Culprit;
        // Finds the culprit's own time among the causes; the same thread may stand under another
        // cause, so both must match. Microseconds become milliseconds: 2000 gives 2. Without a
        // match ThreadMs keeps its default.
        for (const inspect::CauseTime& cause : late.Causes) {
            if (late.HasCulprit && cause.Why == late.Why && cause.Thread == late.Culprit) {
                entry.ThreadMs = cause.Us / 1000;
                break;
            }
        }
        if (late.HasCulprit) {
            // HostName stays empty when the report has no name for the thread, and ThreadsToName
            // goes by that.
            if (const std::string* name = inspect::ThreadName(report, late.Culprit)) {
                entry.HostName = inspect::Utf8(*name);
            }
        }
        verdict.Worst.push_back(std::move(entry));
    }
    return true;
}

// Each thread is given once, in the order it first appears.
std::vector<uint32_t> ThreadsToName(const ReportVerdict& verdict)
{
    std::vector<uint32_t> threads;
    for (const PeriodVerdict& period : verdict.Worst) {
        if (period.HasThread && period.HostName.empty() &&
            std::find(threads.begin(), threads.end(), period.Thread) == threads.end()) {
            threads.push_back(period.Thread);
        }
    }
    return threads;
}

std::vector<std::string> VerdictLines(const ReportVerdict& verdict,
                                      const std::unordered_map<uint32_t, std::string>& names)
{
    std::vector<std::string> lines;
    if (!verdict.Parsed) {
        return lines;
    }
    // The verdict is worked out again, this time with `names`, because JudgeReport had none to
    // give.
    const inspect::LateVerdict late = inspect::VerdictOfLatePeriod(*verdict.Parsed, &names, inspect::LatePick::Worst);
    if (late.Found) {
        lines.push_back(inspect::TerminalSafe(late.Text));
    }
    // The coverage text does not depend on a late period being found, so it may be the only line.
    if (!late.CoverageText.empty()) {
        lines.push_back(inspect::TerminalSafe(late.CoverageText));
    }
    return lines;
}

// Unlike JudgeReport, this also adds the thread names file, so that file has to be in place before
// the call for its names to reach the page.
bool WriteReportPage(const std::string& reportPath, const std::string& htmlPath, std::string& error)
{
    std::string text;
    if (!ReadReportFile(reportPath, text, error)) {
        return false;
    }
    inspect::Report report = inspect::ReadReport(text);
    inspect::AddThreadNamesFile(reportPath, report);
    inspect::AddScheduleFile(reportPath, report);
    const inspect::Inspection inspection = inspect::Inspect(report, inspect::InspectOptions{});
    inspect::OutputOptions options;
    const size_t slash = reportPath.rfind('/');
    options.ReportName = slash == std::string::npos ? reportPath : reportPath.substr(slash + 1);
    options.LatePeriods = 50;
    std::ostringstream page;
    inspect::WriteHtml(page, report, inspection, options);
    std::string why;
    // The page is built whole in memory before the file is written. If the stream has failed,
    // WriteSideFile is not called, `why` is empty, and the message says "out of memory" instead.
    if (!page || !inspect::WriteSideFile(htmlPath, page.str(), why)) {
        error = "cannot write " + htmlPath + ": " + (page ? why : std::string("out of memory"));
        return false;
    }
    return true;
}

}  // namespace monitor
