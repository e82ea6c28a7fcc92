#include "platform/etw/kernel/tracefs.h"
