// What took the time of each flagged period.
#pragma once

#include <vector>

#include "inspection.h"

namespace inspect {

// Fills inspection.LatePeriods, EngineThread and HasEngineThread from the
// flags, the verdict and the driver rows already in it.
void ExplainLatePeriods(const Report& report, Inspection& inspection);

}  // namespace inspect
