// kestov-monitor --history [--since T]: the journal as a table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "journal.h"

namespace monitor {

// T as --since takes it: "2025-03-01", "2025-03-01T14:00", "2025-03-01 14:00:30"
// (local time), or an age: "30m", "12h", "7d", "90s". False when it is none.
bool ParseSince(const std::string& text, int64_t nowUnixNs, int64_t& sinceUnixNs);

// The table of the entries from `sinceUnixNs` on, with a last line that
// counts them by cause.
std::string HistoryTable(const std::vector<JournalEntry>& entries, int64_t sinceUnixNs);

}  // namespace monitor

namespace monitor {

// --history: the journal of the folder where this program's reports go,
// printed from `since` (as --since takes it; empty: all). The exit status.
int PrintHistory(const std::string& program, bool installed, const std::string& since);

}  // namespace monitor
