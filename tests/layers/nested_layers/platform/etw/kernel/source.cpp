#include "platform/etw/facility/controller.h"
#include "platform/etw/kernel/tracefs.h"
#include "platform/etw/logfile/format.h"
