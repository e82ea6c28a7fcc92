// The five functions a host calls, with the C boundary: nothing thrown inside
// ever reaches the host.
#include "include/kestov.h"

#include "control/diagnostics_entry.h"
#include "names/thread_name_table.h"
#include "platform/export.h"
#include "platform/hot_data.h"

extern "C" KSV_EXPORT void StartEngineDiagnostics(void)
{
    try {
        StartDiagnostics();
    } catch (...) {
    }
}

extern "C" KSV_EXPORT void StopEngineDiagnostics(void)
{
    try {
        StopDiagnostics();
    } catch (...) {
    }
}

extern "C" KSV_EXPORT void DiagnoseEngineAndReport(void)
{
    try {
        DiagnoseAndReport();
    } catch (...) {
    }
}

extern "C" KSV_EXPORT KSV_MARKER_CODE void LogDiagnosticEvent(int code)
{
    LogDiagnostic(static_cast<ULONG>(code));
}

extern "C" KSV_EXPORT void SetThreadFriendlyName(const char* name)
{
    RegisterThreadName(name);
}
