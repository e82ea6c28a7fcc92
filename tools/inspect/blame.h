// Drivers by what most plausibly made periods late.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "inspection.h"

namespace inspect {

// One number for a driver and kind, for looking rows up.
inline uint64_t DriverKey(uint32_t driver, InterruptKind kind)
{
    return (static_cast<uint64_t>(driver) << 2) | static_cast<uint64_t>(kind);
}

// One row per driver and kind that ran in any period, sorted by its time
// above usual in flagged periods, then by how many flagged periods it was
// above usual in, then by its total time.
std::vector<DriverRow> BlameDrivers(const Report& report, const std::vector<uint8_t>& flagged, double interruptUs);

// The 95th percentile, nearest rank, over the periods not flagged (all
// periods when every one is flagged), of a figure given per period for the
// periods in `values` (period index, figure) and 0 for the others.
double UsualOf(const std::vector<std::pair<uint32_t, double>>& values, const std::vector<uint8_t>& flagged);

}  // namespace inspect
