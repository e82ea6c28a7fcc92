// The inspection as JSON for other tools.
#pragma once

#include <ostream>

#include <nlohmann/json.hpp>

#include "output_format.h"

namespace inspect {

// The whole inspection: every period, driver, late period and problem.
nlohmann::ordered_json InspectionJson(const Report& report, const Inspection& inspection, const OutputOptions& options);

void WriteJson(std::ostream& out, const Report& report, const Inspection& inspection, const OutputOptions& options);

}  // namespace inspect
