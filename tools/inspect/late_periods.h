// What took the time of each flagged period.
#pragma once

#include <vector>

#include "inspection.h"

namespace inspect {

// Fills inspection.LatePeriods and the engine thread from the flags, the
// coverage, the verdict and the driver rows already in it. `apart` marks the
// periods that no usual figure takes in: flagged, or without kernel events.
void ExplainLatePeriods(const Report& report, const std::vector<uint8_t>& apart, Inspection& inspection);

}  // namespace inspect
