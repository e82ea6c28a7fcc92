// A thread's name as the report shows it. The host gives any bytes it likes;
// the report's lines end at a line feed and its running-thread and
// context-switch lines close a name at ")" before ", tid=" and before
// " ran for ". So a name is written with every printable byte (0x20 to 0x7E
// and 0x80 to 0xFF) as the host gave it, but
//   - each control byte (0x01 to 0x1F: CR, LF, TAB, ESC, ...) and DEL (0x7F)
//     as "\x" and two lower-case hexadecimal digits: LF as "\x0a";
//   - a ")" that ", tid=" or " ran for " follows in the name as "\x29",
//     so that no name can close itself early and forge a list entry.
// docs/names-in-reports.md describes the form for readers of reports.
#pragma once

#include <cstddef>

#include "names/thread_name_table.h"

// Room for the form of the longest stored name (63 bytes, each at most four
// in the form) and its terminator.
constexpr size_t ReportNameFormBytes = 4 * (ThreadNameBytes - 1) + 1;

// Writes the form of `name` (at most its first 63 bytes) into `form`,
// terminated; returns its length.
size_t FormReportName(const char* name, char (&form)[ReportNameFormBytes]);
