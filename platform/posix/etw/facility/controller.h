// The controller's table of sessions. Every control operation (start, stop,
// flush, query, enable, provider registration) runs under ControllerLock;
// waits for the writer thread and for callbacks happen outside it.
#pragma once

#include <mutex>

#include "platform/posix/etw/facility/session_control.h"
#include "platform/posix/etw/facility/session_slot.h"

namespace ksv_etw {

// The facility's first lock: see "Lock order" in README.md.
std::mutex& ControllerLock();
SessionControl& ControlOf(uint32_t slot);

// With ControllerLock held: the slot of a running session of this process
// named by `handle`, or -1.
int FindRunningSlot(TRACEHANDLE handle);

// Process exit: stops this process's sessions without callbacks.
void ShutDownSessions();
// In a forked child: the parent's sessions are not the child's.
void ForgetSessionsAfterFork();

}  // namespace ksv_etw
