#include "platform/posix/etw/facility/event_path_state.h"

namespace ksv_etw {

EventProcessWords EventProcess;
__thread EventThreadWords EventThread __attribute__((tls_model("initial-exec"))) = {};

}  // namespace ksv_etw
