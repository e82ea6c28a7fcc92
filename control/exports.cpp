// The five functions a host calls, with the C boundary: nothing thrown inside
// ever reaches the host.
#include "include/kestov.h"

#include "control/diagnostics_entry.h"
#include "control/thread_name_table.h"

extern "C" void StartEngineDiagnostics(void)
{
    try {
        StartDiagnostics();
    } catch (...) {
    }
}

extern "C" void StopEngineDiagnostics(void)
{
    try {
        StopDiagnostics();
    } catch (...) {
    }
}

extern "C" void DiagnoseEngineAndReport(void)
{
    try {
        DiagnoseAndReport();
    } catch (...) {
    }
}

extern "C" void LogDiagnosticEvent(int code)
{
    LogDiagnostic(static_cast<ULONG>(code));
}

extern "C" void SetThreadFriendlyName(const char* name)
{
    RegisterThreadName(name);
}
