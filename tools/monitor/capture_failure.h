// Why a capture could not be had, in words a user acts on.
#pragma once

#include <cstdint>
#include <string>

namespace monitor {

// The kernel session of a capture did not start: no right to trace, or
// another program holds the one kernel logger of the machine.
std::string WhyNoKernelSession();

// Bytes that this user may still write on the disk of `folder`.
uint64_t FreeBytes(const std::string& folder);

// "12.3 MB free on its disk", for a folder that took a report badly.
std::string SpaceText(const std::string& folder);

}  // namespace monitor
