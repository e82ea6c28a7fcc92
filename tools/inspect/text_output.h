// The inspection as text for a terminal.
#pragma once

#include <ostream>

#include "output_format.h"

namespace inspect {

void WriteText(std::ostream& out, const Report& report, const Inspection& inspection, const OutputOptions& options);

}  // namespace inspect
