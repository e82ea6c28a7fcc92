// The bodies of the exported entry points; the exports only add the C
// boundary.
#pragma once

#include "platform/platform.h"

class ReportStream;

// The report of the current capture; open exactly while capturing or stopped.
extern ReportStream* ReportFile;

void StartDiagnostics();
void StopDiagnostics();
void DiagnoseAndReport();
void LogDiagnostic(ULONG code);
