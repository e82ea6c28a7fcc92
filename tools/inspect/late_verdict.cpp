/*
 * Inspects a whole report and flattens the findings on one flagged period, with ready-made texts,
 * into a LateVerdict. The entry point first settles which thread names apply; a helper then runs
 * the inspection, fills in the report-wide figures and chooses the period by recency or by length.
 * When nothing was flagged, only the report-wide part is filled in and Found stays false.
 */
#include "late_verdict.h"

#include "output_format.h"
#include "verdict_text.h"

namespace inspect {

namespace {

LateVerdict VerdictOf(const Report& report, LatePick pick, const InspectOptions& options)
{
    const Inspection inspection = Inspect(report, options);
    LateVerdict verdict;
    verdict.LatePeriods = inspection.LatePeriods.size();
    verdict.WithoutKernel = inspection.Summary.FlaggedWithoutKernel;
    verdict.NominalUs = inspection.Summary.NominalUs;
    verdict.CoverageText = CoverageText(inspection.Kernel);
    verdict.EngineText = EngineText(report, inspection.Engine);
    // Set from the default cause so that the early return below still hands out words and a field
    // that match Why.
    verdict.CauseWords = CauseName(verdict.Why);
    verdict.CauseField = CauseField(verdict.Why);
    if (inspection.LatePeriods.empty()) {
        return verdict;
    }
    // Lengths 1200, 1500 and 1500 give index 2 for Latest but index 1 for Worst, since only a
    // strictly longer period replaces the choice.
    size_t chosen = inspection.LatePeriods.size() - 1;
    if (pick == LatePick::Worst) {
        chosen = 0;
        for (size_t i = 1; i < inspection.LatePeriods.size(); ++i) {
            if (report.Periods[inspection.LatePeriods[i].Period].Us > report.Periods[inspection.LatePeriods[chosen].Period].Us) {
                chosen = i;
            }
        }
    }
    const LatePeriod& late = inspection.LatePeriods[chosen];
    verdict.Found = true;
    verdict.Period = late.Period;
    verdict.Us = report.Periods[late.Period].Us;
    verdict.OverUs = late.OverUs;
    verdict.Late = late.Late;
    verdict.EngineError = late.EngineError;
    verdict.Why = late.Why;
    verdict.CauseWords = CauseName(late.Why);
    verdict.CauseField = CauseField(late.Why);
    verdict.Causes = late.Causes;
    verdict.HasCulprit = late.HasCulprit;
    verdict.Culprit = late.Culprit;
    if (late.HasCulprit) {
        verdict.CulpritLabel = ThreadLabel(report, late.Culprit);
    }
    verdict.Engine = late.Engine;
    verdict.Text = LatePeriodText(report, late);
    return verdict;
}

}  // namespace

LateVerdict VerdictOfLatePeriod(const Report& report, const std::unordered_map<uint32_t, std::string>* extraNames,
                                LatePick pick, const InspectOptions& options)
{
    if (extraNames == nullptr || extraNames->empty()) {
        return VerdictOf(report, pick, options);
    }
    // The caller's report is const, so the names go into a copy, made only when there is something
    // to add.
    Report named = report;
    for (const auto& entry : *extraNames) {
        named.ExtraThreadNames[entry.first] = entry.second;
    }
    return VerdictOf(named, pick, options);
}

}  // namespace inspect
