// The schedule side file beside a report ("Kestov_x.sched" beside
// "Kestov_x.txt"), read and joined to the report's periods. Its format is
// in docs/schedule-file.md. A report without one reads as before.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "period_model.h"

namespace inspect {

// The file as written: times in its own time base, before the join.
struct ScheduleText {
    bool Titled = false;           // its first line is a title this reader knows
    std::vector<double> Edges;     // buffer edges, the first one (the report's first period's start) included
    Schedule Facts;                // times as the file gives them
};

// "Kestov_x.txt" gives "Kestov_x.sched"; a name without ".txt" gets ".sched" added.
std::string SchedulePath(const std::string& reportPath);

// The file's lines; lines out of form, and keywords it does not know, are skipped.
ScheduleText ParseSchedule(std::string_view text);

// Puts the file's facts into the report's time: each time is taken from the
// edge before it, so that the report's rounding of period lengths does not
// add up. False, and nothing joined, without an edge to join on.
bool JoinSchedule(const ScheduleText& file, Report& report);

// "tid 18765, thread 'pipewire' of process pipewire (pid 18760), SCHED_FIFO 88",
// as the monitor's thread-names file writes a thread.
std::string DescribeScheduleThread(const ScheduleThread& thread);

// Reads, parses and joins the file beside `reportPath`, when there is one,
// and names the threads the host did not name (over the monitor's names:
// the capture's own facts come first). True when a schedule was joined.
bool AddScheduleFile(const std::string& reportPath, Report& report);

}  // namespace inspect
