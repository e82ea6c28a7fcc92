// The facility thread that runs providers' control callbacks. Requests run
// one at a time in the order they were queued; the thread starts with the
// first request and ends at process exit.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/posix/win_trace.h"

namespace ksv_etw {

struct ControlRequest {
    uint64_t Registration;
    WMIDPREQUESTCODE Code;
    WNODE_HEADER Buffer;
};

// Queues the requests; returns the ticket of the last one (0 for none, or
// at process exit). All or nothing: throws, with none of them queued, when
// there is no memory for them or no facility thread can start.
uint64_t QueueControlRequests(const std::vector<ControlRequest>& requests);

// Waits, bounded, until the request with `ticket` has been delivered. Does
// not wait on the facility thread itself (a callback that enables or stops
// a session would wait for itself).
void WaitForDelivery(uint64_t ticket);

bool OnDispatcherThread();

// Process exit: drops queued requests and ends the thread.
void ShutDownDispatcher();
// In a forked child, which has no facility thread.
void ResetDispatcherAfterFork();

}  // namespace ksv_etw
