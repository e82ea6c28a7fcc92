// The markers that fall in one period.
#pragma once

#include <utility>

#include "period_model.h"

namespace inspect {

// [first, end) of report.Markers for the period: markers are in report
// order, and a period's lines come before its summary line.
std::pair<size_t, size_t> MarkersOfPeriod(const Report& report, uint32_t period);

}  // namespace inspect
