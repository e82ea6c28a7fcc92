// Kernel events played into the emulated kernel logger through the
// facility's test interface, their payloads built in the layouts of
// events/kernel_events.h (support/payload.h).
#pragma once

#include "platform/platform.h"
#include "support/payload.h"

namespace ksv_support {

// Plays one kernel event from process 4; the facility's status.
ULONG InjectEvent(const GUID& guid, UCHAR type, USHORT version, ULONG64 time, const Payload& payload,
                  USHORT processor = 0, ULONG threadId = 4);

}  // namespace ksv_support
