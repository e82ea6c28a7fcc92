// What one run of the monitor keeps across its connections to the server
// (it reconnects with --wait): where its files go, the reports it keeps,
// every dropout's details until its verdict, and the figures of its summary.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dropout_log.h"
#include "journal.h"
#include "leftovers.h"
#include "report_folder.h"

namespace monitor {

struct ReportVerdict;

struct RunTotals {
    uint64_t Dropouts = 0;                  // journaled, with or without a report
    uint64_t WithoutReport = 0;             // of them, in no report
    std::map<std::string, uint64_t> ByCause;  // cause words, or "no cause"
    uint64_t Reports = 0;                   // written
    uint64_t StartNs = 0;
};

struct MonitorRun {
    MonitorRun(unsigned keep, uint64_t maxBytes) : Keeper(keep, maxBytes) {}

    std::string ReportFolder;
    RunFolder Traces;
    ReportKeeper Keeper;
    std::unique_ptr<DropoutLog> Dropouts;
    RunTotals Totals;
    FILE* Json = nullptr;        // --json: where the JSON lines go
    uint64_t EndNs = 0;          // --seconds: the monotonic end; 0 none
    bool JournalFailed = false;  // said once
    uint64_t Journaled = 0;      // the highest dropout number journaled

    // Journals the dropouts (and prints them with --json), counts them.
    // `verdict` is their report's, null when no report holds them; `note`
    // says why, or what is wrong with the report.
    void Record(const std::vector<DropoutDetail>& details, const std::string& server, const std::string& report,
                const ReportVerdict* verdict, const std::unordered_map<uint32_t, std::string>& names, const std::string& verdictLine,
                const std::string& note);

    // "kestov-monitor: 12 dropouts in 1:02:03 ..." for the end.
    std::string Summary(uint64_t nowNs) const;
};

// The signs of a dropout as words.
std::vector<std::string> SignWords(uint32_t signs);

}  // namespace monitor
