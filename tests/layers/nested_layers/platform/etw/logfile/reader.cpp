#include "platform/etw/logfile/format.h"
#include "platform/win_types.h"
