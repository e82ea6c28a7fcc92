#include "platform/etw/facility/controller.h"
#include "platform/etw/kernel/tracefs.h"
