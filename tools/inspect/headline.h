// What a reader should see first: one sentence on the late periods and
// their commonest cause, and a one-line chart of every period. The text
// and the page both begin with them.
#pragma once

#include <string>

#include "inspection.h"
#include "period_model.h"

namespace inspect {

// "10 of 12 late periods: another thread, tid=2abe (culprit), 10.0 ms each
// on average; 2 without kernel events", or "No late period and no engine
// error in 12 periods".
std::string Headline(const Report& report, const Inspection& inspection);

// The periods in `width` marks or fewer, in time order, each mark standing
// for the same number of periods: '!' where one of them was late, 'e' where
// one held an engine error only, '-' where none has kernel events, '.'
// otherwise. ASCII, for any terminal.
std::string PeriodStrip(const Report& report, const Inspection& inspection, size_t width);

// How many periods one mark of PeriodStrip stands for.
size_t PeriodsPerMark(size_t periods, size_t width);

}  // namespace inspect
