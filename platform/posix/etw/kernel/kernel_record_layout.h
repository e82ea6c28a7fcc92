// A KernelRecord as the Windows kernel's event: an EVENT_TRACE_HEADER of its
// class and type, and its payload (context switch, ready thread, thread name,
// ISR, DPC, timer DPC, image) in the layouts of events/kernel_events.h.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/posix/etw/kernel/kernel_event_mapper.h"
#include "platform/posix/win_trace.h"

namespace ksv_etw {

// Fills `header` and `payload` with the event of `record`, whose images and
// names are `mapper`'s. The header's size, processor and process are the
// session's to stamp.
void FormKernelEvent(const KernelRecord& record, const KernelEventMapper& mapper, EVENT_TRACE_HEADER& header,
                     std::vector<uint8_t>& payload);

}  // namespace ksv_etw
