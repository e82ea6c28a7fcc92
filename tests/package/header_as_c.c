/* kestov.h as a C host sees it: compiled as C99 with every warning an error,
 * included twice, each function held by a pointer of the exact type a C host
 * declares, and linked by its unmangled name. The calls made here need no
 * capture: with the library idle each returns at once. */
#include "kestov.h"
#include "kestov.h"

#include <stddef.h>

/* The header's version is the project's (given by the build), so that a
 * release cannot ship a header that names another. */
#if KESTOV_VERSION_MAJOR != KESTOV_EXPECTED_MAJOR || KESTOV_VERSION_MINOR != KESTOV_EXPECTED_MINOR || \
    KESTOV_VERSION_PATCH != KESTOV_EXPECTED_PATCH
#error "kestov.h's version is not the project's"
#endif
#if KESTOV_VERSION != KESTOV_EXPECTED_MAJOR * 10000 + KESTOV_EXPECTED_MINOR * 100 + KESTOV_EXPECTED_PATCH
#error "KESTOV_VERSION is not made of its parts"
#endif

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
    mark(KESTOV_EVENT_BUFFER_EDGE);
    stop();
    diagnose();
    return 0;
}
