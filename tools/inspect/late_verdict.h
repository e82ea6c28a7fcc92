// The verdict on one late period of a report, for programs that link the
// inspector's code (the monitor prints it after each report it takes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "inspection.h"

namespace inspect {

enum class LatePick : uint8_t {
    Latest,  // the last late period (or period with an engine error)
    Worst,   // the longest of them, the first of equals
};

struct LateVerdict {
    bool Found = false;          // the report has a late period
    size_t LatePeriods = 0;      // late or with an engine error, in all
    size_t WithoutKernel = 0;    // of them, without kernel events
    uint32_t Period = 0;         // index into Report::Periods (the texts number from 1)
    double Us = 0;
    double OverUs = 0;           // length minus nominal
    double NominalUs = 0;
    bool Late = false;
    bool EngineError = false;
    Cause Why = Cause::Unexplained;
    const char* CauseWords = "";  // CauseName(Why)
    const char* CauseField = "";  // the JSON field of Why
    std::vector<CauseTime> Causes;  // largest share first
    bool HasCulprit = false;
    uint32_t Culprit = 0;
    std::string CulpritLabel;     // "tid=0a2c (Worker)"
    EngineFigures Engine;
    std::string Text;             // "period 12 at ...; cause: ..."
    std::string CoverageText;     // "kernel events cover periods ..."
    std::string EngineText;       // which thread was taken for the engine's, and why
};

// Inspects the report and gives the verdict of its latest or worst late
// period. `extraNames` (may be null) names threads that the report does not,
// for instance from a side file of the program that captured; they label
// threads, and are never taken for the host's names.
LateVerdict VerdictOfLatePeriod(const Report& report, const std::unordered_map<uint32_t, std::string>* extraNames,
                                LatePick pick = LatePick::Latest, const InspectOptions& options = InspectOptions());

}  // namespace inspect
