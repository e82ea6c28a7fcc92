// The sentences that say why a period was late, and which thread was taken
// for the engine's: one wording for the text, the page, the JSON and the
// monitor.
#pragma once

#include <string>

#include "inspection.h"

namespace inspect {

// A duration as a sentence gives it: "9.8 ms", "0.05 ms", "7 us".
std::string Duration(double us);

// One cause of a late period with what shows it, e.g. "the engine's own
// work: the engine's own processing ran 9.8 ms, usual 0.05 ms".
std::string CauseText(const Report& report, const LatePeriod& late, const CauseTime& cause);

// The cause named, then the others with their time: "the engine waited:
// ...; also another thread 1.2 ms (tid=0a2c (Worker))". A period without a
// cause that takes a share says so.
std::string CausesText(const Report& report, const LatePeriod& late);

// "period 12 at 0.0640 s: 10667 us, 5333 us over nominal; cause: ..."
std::string LatePeriodText(const Report& report, const LatePeriod& late);

// Which thread was taken for the engine's, and why.
std::string EngineText(const Report& report, const EngineChoice& engine);

}  // namespace inspect
