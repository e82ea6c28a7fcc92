// The verdict on one report, from the inspector's own code. This is the one
// file of the monitor that knows the inspector's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace inspect {
struct Report;
}

namespace monitor {

struct PeriodVerdict {
    uint32_t Period = 0;      // 1-based, as the inspector numbers them
    double AtSeconds = 0;     // its start, since the report's first buffer edge
    double Us = 0;
    double OverUs = 0;        // over the nominal period
    bool Late = false;
    bool EngineError = false;
    std::string Cause;        // "interrupts: NET_RX 1383 us", "another thread", "unexplained", ...
    std::string CauseId;      // the inspector's stable field for it: "interrupts", "anotherThread", ...
    bool HasThread = false;   // the cause is a thread: which, and for how long
    uint32_t Thread = 0;
    std::string HostName;     // the name the host gave it in the report, if any
    double ThreadMs = 0;
};

struct ReportVerdict {
    size_t Periods = 0;
    double NominalUs = 0;
    size_t Late = 0;
    size_t EngineErrors = 0;
    bool NoKernelEvents = false;        // the report holds markers only
    bool CutShort = false;              // the report ends before its footer
    std::vector<PeriodVerdict> Worst;   // the worst late period (or engine error), as the inspector picks it; empty when none
    // The report as the inspector read it, for the lines written once the
    // threads have names.
    std::shared_ptr<const inspect::Report> Parsed;
};

// Reads and inspects the report. False with a message when it cannot be read.
bool JudgeReport(const std::string& reportPath, ReportVerdict& verdict, std::string& error);

// The threads the verdict names that the host did not name.
std::vector<uint32_t> ThreadsToName(const ReportVerdict& verdict);

// One line per period of the verdict, each thread labelled as the report
// labels it and followed by what `names` says of it.
std::vector<std::string> VerdictLines(const ReportVerdict& verdict,
                                      const std::unordered_map<uint32_t, std::string>& names);

// The inspector's HTML page for the report (with the names of its side
// file) into `htmlPath`.
bool WriteReportPage(const std::string& reportPath, const std::string& htmlPath, std::string& error);

}  // namespace monitor
