#include "analysis/handler.h"
#include "control/lifecycle.h"
