// Periods while the deck ran against periods while it was stopped.
#pragma once

#include <vector>

#include "inspection.h"

namespace inspect {

// The interrupt share is averaged over the periods with kernel events only.
std::vector<DeckGroup> SplitByDeck(const Report& report, const std::vector<uint8_t>& late,
                                   const std::vector<uint8_t>& kernel);

}  // namespace inspect
