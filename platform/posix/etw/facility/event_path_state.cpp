#include "platform/posix/etw/facility/event_path_state.h"

#include "platform/marker_path.h"

namespace ksv_etw {

EventProcessWords EventProcess;
__thread EventThreadWords EventThread __attribute__((tls_model("initial-exec"))) = {};

namespace {

const bool ThreadWordsPlaced =
    (EventProcess.ThreadWordsOffset = static_cast<intptr_t>(reinterpret_cast<uintptr_t>(&EventThread) -
                                                            reinterpret_cast<uintptr_t>(__builtin_thread_pointer())),
     true);

}  // namespace

}  // namespace ksv_etw

namespace ksv_platform {

// TraceEvent reads the process's line first, and the thread's line next:
// every later line of the path is named by one of the two (the clock's code
// and data by the first, the lane, the buffer and the record by the second).
void FindMarkerPathLines(MarkerPathLines& lines)
{
    lines.ProcessLine.store(&ksv_etw::EventProcess, std::memory_order_relaxed);
    lines.ThreadLineOffset.store(ksv_etw::EventProcess.ThreadWordsOffset, std::memory_order_relaxed);
}

}  // namespace ksv_platform
