#include "demo_coverage.h"

// The inspector's library is not built here (no JSON library).
std::string ReportCoverageLine(const std::string&)
{
    return std::string();
}
