// Unique temporary file names for the trace files, made the same way on
// every platform.
#pragma once

#include "platform/platform.h"

// Process-wide counter of candidate numbers; 1 when the library is loaded.
extern ULONG TraceFileCounter;

// Writes into `name` (capacity units) the first free candidate
// <folder>\<prefix><n>: the folder is TMP when set and present, else
// `directory` when present, else "\" when present, else ".". A candidate is
// free when no file or folder of that exact name, nor of that name with
// ".etl", exists and neither test was refused for lack of access. The
// counter restarts at 1 when `prefix` is longer than the previous call's.
// False when no name can be made or it would not fit.
bool MakeUniqueTempName(LPCWSTR directory, LPCWSTR prefix, WCHAR* name, size_t capacity);
