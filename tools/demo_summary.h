// What the demo host says at the end of a run: the report it wrote, the
// report's own tallies, the engine's and the kernel reader's figures, and
// why the kernel was not traced when it was not.
#pragma once

#include <filesystem>
#include <string>

#include "tools/demo_load.h"

// The newest report in `folder`: regular files only, never through a link
// (a FIFO or a link that someone put into the folder would hang the read or
// lead elsewhere), and reports only, not the schedules beside them. Empty
// when there is none.
std::filesystem::path NewestReport(const std::filesystem::path& folder);

// What the demo host reads in a report's text.
struct ReportTally {
    long Lines = 0;
    long Periods = 0;
    std::string Tally;  // the footer's tally lines, indented, one per line
};

ReportTally TallyReport(const std::string& bytes);

// The run's own figures.
struct RunFigures {
    long Buffers = 0;
    long Missed = 0;
    bool RealTime = false;
    long long MarkerNs = 0;  // all marker calls together
    ReaderCpu Reader{};
    double RanSeconds = 0;
};

void PrintSummary(const std::filesystem::path& report, const ReportTally& tally, const RunFigures& run);
