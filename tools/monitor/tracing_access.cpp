/*
 * Answers from the user id or from write access to either usual tracefs mount, without starting a
 * trace.
 */
#include "tracing_access.h"

#include <unistd.h>

#include <initializer_list>

namespace monitor {

bool KernelTracingAllowed()
{
    if (geteuid() == 0) {
        return true;
    }
    for (const char* instances : {"/sys/kernel/tracing/instances", "/sys/kernel/debug/tracing/instances"}) {
        if (access(instances, W_OK | X_OK) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace monitor
