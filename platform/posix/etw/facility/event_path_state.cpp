#include "platform/posix/etw/facility/event_path_state.h"

#include "platform/marker_path.h"
#include "platform/posix/etw/facility/clock.h"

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

// TraceEvent reads the process's line first, and the clock's data is the
// last miss of the clock read's chain.
void FindMarkerPathLines(MarkerPathLines& lines)
{
    ksv_etw::FindClockData();
    lines.Line[0].store(&ksv_etw::EventProcess, std::memory_order_relaxed);
    lines.Line[1].store(ksv_etw::EventProcess.ClockData, std::memory_order_relaxed);
}

}  // namespace ksv_platform
