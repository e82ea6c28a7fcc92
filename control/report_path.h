// The report file's path: the folder "MarlowenKestov" beside the host
// executable, named after the UTC date and time and the process id.
#pragma once

#include "platform/platform.h"

constexpr size_t ReportPathCapacity = 260;

// False when the executable's path cannot be read, holds no backslash, or the
// report path would not fit in `capacity` units: no report can be opened then.
bool MakeReportPath(WCHAR* path, size_t capacity);

// The schedule's path beside the report at `reportPath`: its ".txt" becomes
// ".sched". False when the report's path does not end so or the result would
// not fit in `capacity` units.
bool MakeSchedulePath(const WCHAR* reportPath, WCHAR* path, size_t capacity);
