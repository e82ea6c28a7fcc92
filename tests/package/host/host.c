/* An outside host: linked with Kestov, it names its thread, marks a buffer
 * edge and ends. No report folder is beside it, so nothing is captured and
 * every call returns at once. */
#include <kestov.h>

int main(void)
{
    SetThreadFriendlyName("Outside Host");
    StartEngineDiagnostics();
    LogDiagnosticEvent(1);
    StopEngineDiagnostics();
    DiagnoseEngineAndReport();
    return 0;
}
