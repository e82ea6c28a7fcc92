#include "coverage.h"

#include <cstdio>

namespace inspect {

namespace {

bool HoldsKernelEvents(const Period& period)
{
    return period.EventLines > 0 || period.RoutineCount > 0 || period.InterruptUs() > 0;
}

// "7.8 s", or "4.0 ms" for a stretch shorter than a second.
std::string Seconds(double us)
{
    char text[32];
    if (us >= 1e6) {
        std::snprintf(text, sizeof(text), "%.1f s", us / 1e6);
    } else {
        std::snprintf(text, sizeof(text), "%.1f ms", us / 1e3);
    }
    return text;
}

}  // namespace

Coverage FindCoverage(const Report& report)
{
    Coverage coverage;
    const size_t count = report.Periods.size();
    coverage.Kernel.assign(count, 0);
    for (const Period& period : report.Periods) {
        coverage.TotalUs += period.Us;
    }
    size_t first = count;
    size_t last = 0;
    for (size_t index = 0; index < count; ++index) {
        if (HoldsKernelEvents(report.Periods[index])) {
            first = index < first ? index : first;
            last = index;
        }
    }
    if (first == count) {
        coverage.Without = count;
        return coverage;
    }
    // Event lines before the first edge or after the last: the stretch
    // reaches out of the periods.
    if (report.BeforeFirst.EventLines > 0) {
        first = 0;
    }
    if (report.Unfinished.EventLines > 0) {
        last = count - 1;
    }
    // The trace began or ended inside a period: it is only partly covered.
    if (first > 0) {
        ++first;
    }
    if (last + 1 < count) {
        if (last == 0) {
            coverage.Without = count;
            return coverage;
        }
        --last;
    }
    if (first > last) {
        coverage.Without = count;
        return coverage;
    }
    coverage.Any = true;
    coverage.First = static_cast<uint32_t>(first);
    coverage.Last = static_cast<uint32_t>(last);
    for (size_t index = first; index <= last; ++index) {
        const Period& period = report.Periods[index];
        coverage.CoveredUs += period.Us;
        // A period of no length (the catch-up edge right after a late one)
        // can hold no event: the trace ran through it all the same.
        if (HoldsKernelEvents(period) || period.Us == 0) {
            coverage.Kernel[index] = 1;
            ++coverage.Covered;
        }
    }
    coverage.Without = count - coverage.Covered;
    return coverage;
}

std::string CoverageText(const Coverage& coverage)
{
    const size_t count = coverage.Kernel.size();
    if (count == 0) {
        return "no periods";
    }
    if (!coverage.Any) {
        return "no period holds kernel events: the report has the host's markers only";
    }
    std::string text;
    if (coverage.First == 0 && coverage.Last + 1 == count) {
        text = (count == 1 ? std::string("kernel events cover the one period")
                           : "kernel events cover all " + std::to_string(count) + " periods") +
               ", " + Seconds(coverage.TotalUs);
    } else {
        text = "kernel events cover periods " + std::to_string(coverage.First + 1) + "-" + std::to_string(coverage.Last + 1) +
               ", ";
        if (coverage.Last + 1 == count) {
            text += "the last ";
        } else if (coverage.First == 0) {
            text += "the first ";
        }
        text += Seconds(coverage.CoveredUs) + " of " + Seconds(coverage.TotalUs);
    }
    const size_t inside = static_cast<size_t>(coverage.Last - coverage.First + 1) - coverage.Covered;
    if (inside > 0) {
        text += "; " + std::to_string(inside) + (inside == 1 ? " period inside holds none" : " periods inside hold none");
    }
    return text;
}

}  // namespace inspect
