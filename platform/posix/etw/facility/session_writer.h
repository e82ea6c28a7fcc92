// The writer thread of a session: it polls for sealed buffers every few
// milliseconds (an event never wakes it: that would cost the engine thread a
// system call), less often while there is nothing to write as long as its
// free buffers last at the session's fastest rate (writer_poll.h), writes them to
// the log file in install order, grows the pool, and carries out flush and
// stop. A feeder that may make system calls (the kernel reader) wakes it
// whenever it sealed a buffer, and the thread then looks on its own once a
// second at most.
#pragma once

#include "platform/posix/etw/facility/session_control.h"
#include "platform/posix/etw/facility/session_slot.h"

namespace ksv_etw {

// Writes the header buffer; `final` with the closing statistics.
ULONG WriteLogHeader(SessionSlot& slot, SessionControl& control, bool final);

// ERROR_SUCCESS or ERROR_NO_SYSTEM_RESOURCES when no thread can be made.
ULONG StartWriter(SessionSlot& slot, SessionControl& control);
// Returns once the current buffer and every sealed one are written (or a
// bounded wait for slow writers ran out, or the session `generation` ended).
void FlushSession(SessionControl& control, uint32_t generation);
// Writes everything, the final header, closes the file, frees the buffers
// and joins the thread.
void StopWriter(SessionControl& control);
// The writer thread looks at the buffers now rather than at its next poll.
void RequestService(SessionControl& control);

uint64_t TotalEventsLost(const SessionSlot& slot, const SessionControl& control);

}  // namespace ksv_etw
