// Periods while the deck ran against periods while it was stopped.
#pragma once

#include <vector>

#include "inspection.h"

namespace inspect {

std::vector<DeckGroup> SplitByDeck(const Report& report, const std::vector<uint8_t>& late);

}  // namespace inspect
