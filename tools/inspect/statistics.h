// Order statistics over per-period figures.
#pragma once

#include <cstddef>
#include <vector>

namespace inspect {

// The median; for an even count the mean of the two middle values. 0 for
// no values.
double Median(std::vector<double> values);

// The nearest-rank percentile of sorted values: the value at rank
// ceil(fraction * count), 1-based. 0 for no values.
double NearestRank(const std::vector<double>& sorted, double fraction);

// The same over `count` values of which `sorted` holds the non-zero ones in
// ascending order and the rest are zero (a driver's time in periods it did
// not run in).
double NearestRankWithZeros(const std::vector<double>& sorted, size_t count, double fraction);

}  // namespace inspect
