#include "verdict.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "html_output.h"
#include "inspection.h"
#include "output_format.h"
#include "period_model.h"
#include "thread_names_file.h"

namespace monitor {

namespace {

constexpr size_t PeriodsShown = 3;

bool ReadWhole(const std::string& path, std::string& text)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

std::string CauseOf(const inspect::Report& report, const inspect::LatePeriod& late)
{
    switch (late.Why) {
    case inspect::Cause::Interrupts: {
        const auto routines = inspect::RoutinesAboveUsual(late, 1);
        if (!routines.empty()) {
            return std::string("interrupts: ") + inspect::DriverLabel(report, routines[0]->Driver) + " " +
                   inspect::Us(routines[0]->Us);
        }
        return "interrupts: " + inspect::Us(late.InterruptUs);
    }
    case inspect::Cause::AnotherThread:
        return "another thread";
    case inspect::Cause::Unexplained:
        break;
    }
    return late.EngineThreadLonger ? "unexplained; the engine's thread ran longer than usual" : "unexplained";
}

std::string ThreadLabel(uint32_t thread, const std::string& hostName)
{
    char id[16];
    std::snprintf(id, sizeof(id), "%04x", static_cast<unsigned>(thread));
    std::string label = std::string("tid=") + id;
    if (!hostName.empty()) {
        label += " (" + hostName + ")";
    }
    return label;
}

}  // namespace

bool JudgeReport(const std::string& reportPath, ReportVerdict& verdict, std::string& error)
{
    std::string text;
    if (!ReadWhole(reportPath, text)) {
        error = "cannot read " + reportPath;
        return false;
    }
    auto parsed = std::make_shared<inspect::Report>(inspect::ReadReport(text));
    const inspect::Report& report = *parsed;
    const inspect::Inspection inspection = inspect::Inspect(report, inspect::InspectOptions{});
    verdict = ReportVerdict{};
    verdict.Parsed = parsed;
    verdict.Periods = inspection.Summary.Periods;
    verdict.NominalUs = inspection.Summary.NominalUs;
    verdict.Late = inspection.Summary.Late;
    verdict.EngineErrors = inspection.Summary.EngineErrors;
    verdict.NoKernelEvents = report.Tallies.Present && report.Tallies.ThreadEvents == 0 &&
                             report.Tallies.InterruptEvents == 0;

    std::vector<const inspect::LatePeriod*> chosen;
    for (const inspect::LatePeriod& late : inspection.LatePeriods) {
        if (late.Late) {
            chosen.push_back(&late);
        }
    }
    if (chosen.empty()) {
        for (const inspect::LatePeriod& late : inspection.LatePeriods) {
            chosen.push_back(&late);
        }
    }
    std::stable_sort(chosen.begin(), chosen.end(), [](const inspect::LatePeriod* a, const inspect::LatePeriod* b) {
        return a->OverUs > b->OverUs;
    });
    chosen.resize(std::min(chosen.size(), PeriodsShown));
    for (const inspect::LatePeriod* late : chosen) {
        const inspect::Period& period = report.Periods[late->Period];
        PeriodVerdict entry;
        entry.Period = late->Period + 1;
        entry.AtSeconds = inspect::StartSeconds(period);
        entry.Us = period.Us;
        entry.OverUs = late->OverUs;
        entry.Late = late->Late;
        entry.EngineError = late->EngineError;
        entry.Cause = verdict.NoKernelEvents ? std::string("no kernel events recorded") : CauseOf(report, *late);
        if (late->Why == inspect::Cause::AnotherThread && late->HasCulprit) {
            entry.HasThread = true;
            entry.Thread = late->Culprit;
            if (const std::string* name = inspect::ThreadName(report, late->Culprit)) {
                entry.HostName = inspect::Utf8(*name);
            }
            for (const inspect::LateThread& thread : late->Threads) {
                if (thread.Thread == late->Culprit) {
                    entry.ThreadMs = thread.Us / 1000;
                }
            }
        }
        verdict.Worst.push_back(std::move(entry));
    }
    return true;
}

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
    for (const PeriodVerdict& period : verdict.Worst) {
        char head[160];
        std::snprintf(head, sizeof(head), "period %u at %.3f s: %.0f us", period.Period, period.AtSeconds, period.Us);
        std::string line = head;
        if (period.Late) {
            std::snprintf(head, sizeof(head), ", %.0f us late", period.OverUs);
            line += head;
        }
        if (period.EngineError) {
            line += ", engine error";
        }
        line += "; cause: " + period.Cause;
        if (period.HasThread) {
            line += ": " + ThreadLabel(period.Thread, period.HostName);
            std::snprintf(head, sizeof(head), " ran %.1f ms", period.ThreadMs);
            line += head;
            const auto name = names.find(period.Thread);
            if (name != names.end()) {
                line += " [" + name->second + "]";
            }
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

bool WriteReportPage(const std::string& reportPath, const std::string& htmlPath, std::string& error)
{
    std::string text;
    if (!ReadWhole(reportPath, text)) {
        error = "cannot read " + reportPath;
        return false;
    }
    inspect::Report report = inspect::ReadReport(text);
    inspect::AddThreadNamesFile(reportPath, report);
    const inspect::Inspection inspection = inspect::Inspect(report, inspect::InspectOptions{});
    inspect::OutputOptions options;
    const size_t slash = reportPath.rfind('/');
    options.ReportName = slash == std::string::npos ? reportPath : reportPath.substr(slash + 1);
    options.LatePeriods = 50;
    std::ofstream page(htmlPath, std::ios::binary | std::ios::trunc);
    if (page) {
        inspect::WriteHtml(page, report, inspection, options);
        page.close();
    }
    if (!page) {
        error = "cannot write " + htmlPath;
        return false;
    }
    return true;
}

}  // namespace monitor
