#include "platform/posix/etw/facility/kernel_event_source.h"
#include "platform/posix/etw/kernel/reader.h"
