/* kestov.h as a C host sees it: compiled as C99 with every warning an error,
 * included twice, each function held by a pointer of the exact type a C host
 * declares, and linked by its unmangled name. The calls made here need no
 * capture: with the library idle each returns at once. */
#include "kestov.h"
#include "kestov.h"

#include <stddef.h>

int main(void)
{
    void (*start)(void) = StartEngineDiagnostics;
    void (*stop)(void) = StopEngineDiagnostics;
    void (*diagnose)(void) = DiagnoseEngineAndReport;
    void (*mark)(int) = LogDiagnosticEvent;
    void (*name)(const char*) = SetThreadFriendlyName;

    /* Held, not called: other tests may make a report folder beside this
     * program, and a start would then capture. */
    (void)start;
    name("C host");
    name(NULL);
    mark(1);
    stop();
    diagnose();
    return 0;
}
