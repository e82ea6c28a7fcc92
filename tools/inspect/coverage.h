// Which periods the kernel trace covers. The kernel's trace file is circular
// and keeps its newest stretch, while the host's markers go back further:
// the periods before (or after) that stretch have a summary of 0 us of
// interrupts and no event lines, which says nothing about what happened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "period_model.h"

namespace inspect {

struct Coverage {
    bool Any = false;        // some period is covered
    uint32_t First = 0;      // the covered stretch, period indices, inclusive
    uint32_t Last = 0;
    size_t Covered = 0;      // periods with kernel events
    size_t Without = 0;      // periods without: outside the stretch, or empty inside it
    double CoveredUs = 0;    // the stretch's length
    double TotalUs = 0;      // all periods'
    std::vector<uint8_t> Kernel;  // per period: 1 with kernel events
};

// A period holds kernel events when it has event lines or its summary
// gives interrupt time. The first and last period of the stretch count only
// when the stretch begins with the report's first period (or before it) or
// ends with the last: otherwise the trace began or ended inside them.
Coverage FindCoverage(const Report& report);

// "kernel events cover periods 4169-5630, the last 7.8 s of 30.0 s"
// (periods numbered from 1, as the outputs number them).
std::string CoverageText(const Coverage& coverage);

}  // namespace inspect
