#include "platform/posix/etw/facility/event_path_state.h"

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
