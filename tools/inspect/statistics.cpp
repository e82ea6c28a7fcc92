/*
 * Picks medians and nearest-rank percentiles out of lists of figures, with 0 as the answer for no
 * values. Median partly orders its own copy; the two percentile functions share Rank and index
 * straight into input the caller has already sorted.
 */
#include "statistics.h"

#include <algorithm>
#include <cmath>

namespace inspect {

namespace {

// 1-based rank of the nearest-rank percentile, within 1..count.
size_t Rank(size_t count, double fraction)
{
    // A small allowance keeps exact products (0.95 * 20 = 19) from rounding up.
    const double exact = std::ceil(fraction * static_cast<double>(count) - 1e-9);
    const auto rank = static_cast<size_t>(std::max(1.0, exact));
    return std::min(rank, count);
}

}  // namespace

double Median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    const size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
    const double upper = values[middle];
    if (values.size() % 2 == 1) {
        return upper;
    }
    // Nothing before the middle is larger than it now, so the largest there is the other middle
    // value: 4, 1, 3, 2 gives 3 and 2, median 2.5.
    const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle));
    return (lower + upper) / 2;
}

double NearestRank(const std::vector<double>& sorted, double fraction)
{
    if (sorted.empty()) {
        return 0;
    }
    return sorted[Rank(sorted.size(), fraction) - 1];
}

double NearestRankWithZeros(const std::vector<double>& sorted, size_t count, double fraction)
{
    if (count == 0) {
        return 0;
    }
    const size_t rank = Rank(count, fraction);
    const size_t zeros = count - std::min(count, sorted.size());
    // The zeros take the lowest ranks: with count 10 and 3 values, ranks 1 to 7 give 0 and rank 10
    // gives sorted[2].
    return rank <= zeros ? 0 : sorted[rank - zeros - 1];
}

}  // namespace inspect
