#include "platform/posix/etw/facility/controller.h"
#include "platform/posix/etw/facility/kernel_event_source.h"
