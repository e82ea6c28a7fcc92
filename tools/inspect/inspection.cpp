/*
 * Turns a report's periods into an inspection in two passes. The first sums times and collects the
 * lengths, whose median sets the late threshold; the second needs that threshold to mark each
 * period late or flagged, and finds the longest. These marks, joined with the kernel coverage,
 * then steer the driver blame, the explanation of flagged periods and the split by deck.
 */
#include "inspection.h"

#include "blame.h"
#include "deck_split.h"
#include "late_periods.h"
#include "statistics.h"

namespace inspect {

double InterruptPercent(const Period& period)
{
    return period.Us > 0 ? period.InterruptUs() / period.Us * 100 : 0;
}

Inspection Inspect(const Report& report, const InspectOptions& options)
{
    Inspection inspection;
    inspection.Options = options;
    Verdict& verdict = inspection.Summary;
    const size_t count = report.Periods.size();
    verdict.Periods = count;

    std::vector<double> lengths;
    lengths.reserve(count);
    double ticks = 0;
    double microseconds = 0;
    for (const Period& period : report.Periods) {
        lengths.push_back(period.Us);
        verdict.InterruptUs += period.InterruptUs();
        if (period.Us > 0) {
            ticks += period.Ticks;
            microseconds += period.Us;
        }
    }
    // Dividing the sums weights each period by its length; periods of 0 us add to neither sum.
    verdict.TicksPerUs = microseconds > 0 ? ticks / microseconds : 0;
    verdict.NominalUs = Median(lengths);
    // With a median of 1000 us and a tolerance of 10 the threshold is 1100: a period of 1100 us is
    // on time, one of 1101 is late.
    verdict.LateThresholdUs = verdict.NominalUs * (1 + options.TolerancePercent / 100);

    inspection.Late.assign(count, 0);
    inspection.Flagged.assign(count, 0);
    for (uint32_t index = 0; index < count; ++index) {
        const Period& period = report.Periods[index];
        const bool late = period.Us > verdict.LateThresholdUs;
        inspection.Late[index] = late ? 1 : 0;
        inspection.Flagged[index] = late || period.EngineError ? 1 : 0;
        verdict.Late += late ? 1 : 0;
        verdict.EngineErrors += period.EngineError ? 1 : 0;
        verdict.Flagged += inspection.Flagged[index];
        if (!verdict.HasWorst || period.Us > report.Periods[verdict.Worst].Us) {
            verdict.HasWorst = true;
            verdict.Worst = index;
        }
    }

    // Periods without kernel events say nothing of drivers and threads: no
    // statistic and no usual figure takes them in.
    inspection.Kernel = FindCoverage(report);
    std::vector<uint8_t> apart = inspection.Flagged;
    for (uint32_t index = 0; index < count; ++index) {
        if (inspection.Kernel.Kernel[index] == 0) {
            apart[index] = 1;
            verdict.FlaggedWithoutKernel += inspection.Flagged[index];
        }
    }
    inspection.Drivers = BlameDrivers(report, apart, verdict.InterruptUs);
    // Must follow BlameDrivers: it reads the usual times in inspection.Drivers, then fills
    // LatePeriods and the engine's thread.
    ExplainLatePeriods(report, apart, inspection);
    inspection.Deck = SplitByDeck(report, inspection.Late, inspection.Kernel.Kernel);
    return inspection;
}

const char* DeckStateName(DeckState state)
{
    switch (state) {
    case DeckState::Running:
        return "running";
    case DeckState::Stopped:
        return "stopped";
    case DeckState::Changed:
        return "changed";
    case DeckState::Unknown:
        break;
    }
    return "unknown";
}

}  // namespace inspect
