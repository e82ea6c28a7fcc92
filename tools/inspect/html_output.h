// The inspection as one self-contained HTML page with charts.
#pragma once

#include <ostream>

#include "output_format.h"

namespace inspect {

void WriteHtml(std::ostream& out, const Report& report, const Inspection& inspection, const OutputOptions& options);

}  // namespace inspect
