// The bodies of the exported entry points; the exports only add the C
// boundary.
#pragma once

#include "capture/diagnostic_event_provider.h"
#include "control/diagnostics.h"
#include "platform/platform.h"

class ReportStream;

// The report stream of the current capture; open exactly while capturing or
// stopped.
extern ReportStream* CaptureReportFile;

void StartDiagnostics();
void StopDiagnostics();
void DiagnoseAndReport();

// Inline so that, with no capture, the export is one relaxed load and a return.
inline void LogDiagnostic(ULONG code)
{
    if (DiagnosticsState.load(std::memory_order_relaxed) == Capturing) {
        DiagnosticProvider.EmitDiagnosticEvent(code);
    }
}
