/*
 * Turns report and inspection values into the strings and row lists that the output forms share.
 * Small formatters for names, numbers and times build on one another, and VerdictRows joins them
 * with the texts of verdict_text into the summary. Other functions only select: they hand back
 * positions or pointers into the inspection's data, which mean something only while that data
 * stays alive and unchanged.
 */
#include "output_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "verdict_text.h"

namespace inspect {

std::string Utf8(std::string_view latin1)
{
    std::string text;
    text.reserve(latin1.size());
    for (const char c : latin1) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            // A byte from 0x80 up becomes two: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 =
            // 0xA9. The input must not be UTF-8 already, or its bytes would be encoded twice.
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

std::string DriverLabel(const Report& report, uint32_t driver)
{
    const std::string& name = report.Drivers[driver];
    return name.empty() ? "(unnamed image)" : Utf8(name);
}

std::string ThreadLabel(const Report& report, uint32_t thread)
{
    char id[16];
    // Pads to four hex digits, and larger ids take more: 2604 becomes 0a2c, 74565 becomes 12345.
    // Eight digits and the terminator fit in the buffer.
    std::snprintf(id, sizeof(id), "%04x", static_cast<unsigned>(thread));
    std::string label = std::string("tid=") + id;
    if (const std::string* name = ThreadName(report, thread)) {
        label += " (" + Utf8(*name) + ")";
    }
    return label;
}

std::string Fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f", decimals, value);
    return text;
}

std::string Short(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

double StartSeconds(const Period& period)
{
    return period.StartUs / 1e6;
}

std::string StartText(const Period& period)
{
    // Rounding once to whole units before splitting lets a carry reach the seconds: 1999960 us
    // gives 19999.6, then 20000, and so "2.0000".
    const long long units = std::llround(period.StartUs / 100);  // of 0.1 ms
    char text[48];
    std::snprintf(text, sizeof(text), "%lld.%04lld", units / 10000, units % 10000);
    return text;
}

std::vector<size_t> LatePeriodsToShow(const Report& report, const Inspection& inspection, size_t limit)
{
    // Holds positions in inspection.LatePeriods, not indices of periods.
    std::vector<size_t> chosen(inspection.LatePeriods.size());
    for (size_t i = 0; i < chosen.size(); ++i) {
        chosen[i] = i;
    }
    if (limit == 0 || limit >= chosen.size()) {
        return chosen;
    }
    // With lengths 1200, 900 and 1500 and a limit of 2, the positions sort to 2, 0, 1, are cut to
    // 2, 0, and go back to time order as 0, 2. The stable sort lets the earlier of two equal
    // periods win the last place.
    std::stable_sort(chosen.begin(), chosen.end(), [&](size_t a, size_t b) {
        return report.Periods[inspection.LatePeriods[a].Period].Us > report.Periods[inspection.LatePeriods[b].Period].Us;
    });
    chosen.resize(limit);
    std::sort(chosen.begin(), chosen.end());
    return chosen;
}

}  // namespace inspect

namespace inspect {

std::string Count(size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string Us(double value)
{
    return Fixed(value, 0) + " us";
}

std::vector<const LateRoutine*> RoutinesAboveUsual(const LatePeriod& late, size_t limit)
{
    // Only filters: the order is that of late.Routines, so the largest excess comes first only if
    // the inspection sorted them that way. The pointers lead into `late` and must not outlive it.
    std::vector<const LateRoutine*> shown;
    for (const LateRoutine& routine : late.Routines) {
        if (shown.size() < limit && routine.Us > routine.UsualUs) {
            shown.push_back(&routine);
        }
    }
    return shown;
}

std::vector<const LateThread*> ThreadsAboveUsual(const LatePeriod& late, size_t limit)
{
    std::vector<const LateThread*> shown;
    for (const LateThread& thread : late.Threads) {
        // Thread 0 is passed over before it can take up one of the `limit` places.
        if (shown.size() < limit && thread.Thread != 0 && thread.Us > thread.UsualUs) {
            shown.push_back(&thread);
        }
    }
    return shown;
}

std::vector<std::pair<std::string, std::string>> VerdictRows(const Report& report, const Inspection& inspection,
                                                             const char* problemsWhere)
{
    std::vector<std::pair<std::string, std::string>> rows;
    const Verdict& verdict = inspection.Summary;
    // Without periods, verdict.Worst is no index into report.Periods, so the rows that need one
    // are skipped; the rows about the input itself still follow.
    if (verdict.Periods == 0) {
        rows.emplace_back("Periods", "0: no period summary in the report");
    } else {
        rows.emplace_back("Periods", std::to_string(verdict.Periods) + ", nominal " + Us(verdict.NominalUs) + " (the median)");
        rows.emplace_back("Late", std::to_string(verdict.Late) + ", longer than " + Us(verdict.LateThresholdUs) +
                                      " (nominal + " + Short(inspection.Options.TolerancePercent) + " %)");
        rows.emplace_back("Engine errors", Count(verdict.EngineErrors, "period", "periods"));
        std::string flagged = Count(verdict.Flagged, "period", "periods") + " late or with an engine error";
        if (verdict.FlaggedWithoutKernel > 0) {
            flagged += ", " + std::to_string(verdict.FlaggedWithoutKernel) + " of them without kernel events";
        }
        rows.emplace_back("Late periods", flagged);
        rows.emplace_back("Kernel events", CoverageText(inspection.Kernel));
        rows.emplace_back("Engine thread", EngineText(report, inspection.Engine));
        const Period& worst = report.Periods[verdict.Worst];
        std::string text = "period " + std::to_string(verdict.Worst + 1) + " at " + StartText(worst) +
                           " s: " + Us(worst.Us);
        // Guards the division; a worst period of 15000 us against a nominal of 10000 adds "1.50 x
        // nominal".
        if (verdict.NominalUs > 0) {
            text += ", " + Fixed(worst.Us / verdict.NominalUs, 2) + " x nominal";
        }
        rows.emplace_back("Worst", text + " (line " + std::to_string(worst.Line) + ")");
        if (verdict.TicksPerUs > 0) {
            rows.emplace_back("Clock", Fixed(verdict.TicksPerUs, 3) + " ticks/us");
        }
    }
    // The count of lost events is shown only when the footer was read to its end; otherwise the
    // row is left out rather than given as 0.
    if (report.Tallies.Present) {
        rows.emplace_back("Lost events", report.Tallies.Lost == 0
                                             ? std::string("0")
                                             : std::to_string(report.Tallies.Lost) + ": periods may lack events");
    }
    const Stray& before = report.BeforeFirst;
    if (before.EventLines + before.Markers > 0) {
        rows.emplace_back("Before first", Count(before.EventLines + before.Markers, "line", "lines") +
                                              " before the first buffer edge");
    }
    const Stray& unfinished = report.Unfinished;
    if (unfinished.EventLines + unfinished.Markers > 0) {
        std::string text = Count(unfinished.EventLines + unfinished.Markers, "line", "lines") + " after the last buffer edge";
        if (unfinished.EngineError) {
            text += ", with an engine error";
        }
        rows.emplace_back("Unfinished", text);
    }
    if (report.LeftOutPeriods > 0) {
        rows.emplace_back("Left out", Count(report.LeftOutPeriods, "period", "periods") + " with a broken summary");
    }
    if (report.CutShort) {
        rows.emplace_back("Cut short", "yes: the report has no complete footer");
    }
    if (report.DiagnosticCount > 0) {
        rows.emplace_back("Input problems", std::to_string(report.DiagnosticCount) + ", " + problemsWhere);
    }
    return rows;
}

}  // namespace inspect
