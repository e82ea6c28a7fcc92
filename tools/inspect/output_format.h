// What every output form shares: names as the reader sees them, numbers, and
// the choices of the command line about what to show.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "inspection.h"

namespace inspect {

struct OutputOptions {
    std::string ReportName;     // as the user gave it
    size_t TopDrivers = 20;     // 0: all
    size_t LatePeriods = 10;    // 0: all; the longest, shown in time order
};

// The report is single-byte text whose bytes are the characters 0 to 255;
// the outputs are UTF-8.
std::string Utf8(std::string_view latin1);

// The driver as the report names it, in UTF-8; an image with an empty file
// name reads "(unnamed image)".
std::string DriverLabel(const Report& report, uint32_t driver);

// "tid=0a2c (Mixer)" or "tid=0a2c", as the report's running-thread list
// writes a thread.
std::string ThreadLabel(const Report& report, uint32_t thread);

// printf's "%.<decimals>f".
std::string Fixed(double value, int decimals);

// Shortest form of a number such as a tolerance: "10", "12.5".
std::string Short(double value);

double StartSeconds(const Period& period);

// A period's start in seconds with four decimals, rounded half away from
// zero on its microseconds: "0.0056" for 5550 us.
std::string StartText(const Period& period);

// "1 period", "2 periods".
std::string Count(size_t count, const char* one, const char* many);

// "%.0f us".
std::string Us(double value);

// What a late period shows of its causes: the routines, and the threads
// other than the idle thread 0, that took more than their usual time in it,
// most above usual first, at most `limit` of each.
std::vector<const LateRoutine*> RoutinesAboveUsual(const LatePeriod& late, size_t limit);
std::vector<const LateThread*> ThreadsAboveUsual(const LatePeriod& late, size_t limit);

// The verdict as label and text, in the order shown; `problemsWhere` says
// where the input problems are listed.
std::vector<std::pair<std::string, std::string>> VerdictRows(const Report& report, const Inspection& inspection,
                                                             const char* problemsWhere);

// The periods of `inspection.LatePeriods` to describe: all, or the `limit`
// longest, in time order.
std::vector<size_t> LatePeriodsToShow(const Report& report, const Inspection& inspection, size_t limit);

}  // namespace inspect
