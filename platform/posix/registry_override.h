// The test build's say over the registry value "~MHz": none in the shipped
// platform library (no_test_hooks.cpp), a fixed value or an absent one when
// a test sets it (test_hooks/registry_clock.cpp).
#pragma once

#include "platform/posix/win_types.h"

namespace ksv_registry {

enum class Override { None, Fixed, Absent };

// Fixed fills `mhz`; None leaves the value to the machine.
Override ClockOverride(DWORD& mhz);

}  // namespace ksv_registry
