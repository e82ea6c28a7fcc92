/*
 * Reads the report whole, in binary mode, and has the inspector word its coverage; an unreadable
 * file gives an empty string.
 */
#include "demo_coverage.h"

#include <fstream>
#include <sstream>

#include "coverage.h"
#include "period_model.h"

std::string ReportCoverageLine(const std::string& reportPath)
{
    std::ifstream in(reportPath, std::ios::binary);
    if (!in) {
        return std::string();
    }
    std::stringstream text;
    text << in.rdbuf();
    return inspect::CoverageText(inspect::FindCoverage(inspect::ReadReport(text.str())));
}
