// The server profiler's messages read into cycles: one message holds one
// object per driver that ran a cycle.
#pragma once

#include <vector>

#include "pipewire_profile.h"

struct spa_pod;

namespace monitor {

// Appends a cycle per driver object of `pod`; a block that does not have the
// form the profiler gives is left out. The number of cycles appended.
size_t ReadProfile(const spa_pod* pod, std::vector<ProfilerCycle>& cycles);

}  // namespace monitor
