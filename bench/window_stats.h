// Counts per window under two conditions, compared without assuming that
// the machine's noise comes evenly: a permutation test of the windows'
// labels (late cycles on a shared machine come in bursts, which a test of
// Poisson counts would take for a difference).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace bench_stats {

inline double Mean(const std::vector<double>& values)
{
    double sum = 0;
    for (double value : values) {
        sum += value;
    }
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

// Two-sided: the share of random relabellings of the pooled windows whose
// difference of means is at least the observed one. 1 when either side is
// empty.
inline double PermutationP(const std::vector<double>& a, const std::vector<double>& b, int shuffles = 20000)
{
    if (a.empty() || b.empty()) {
        return 1;
    }
    const double observed = std::fabs(Mean(a) - Mean(b));
    std::vector<double> pooled(a);
    pooled.insert(pooled.end(), b.begin(), b.end());
    std::mt19937_64 random(20270103);  // fixed: the same figures for the same windows
    int asExtreme = 0;
    for (int i = 0; i < shuffles; ++i) {
        std::shuffle(pooled.begin(), pooled.end(), random);
        double sumA = 0;
        double sumB = 0;
        for (size_t j = 0; j < pooled.size(); ++j) {
            (j < a.size() ? sumA : sumB) += pooled[j];
        }
        const double difference = std::fabs(sumA / static_cast<double>(a.size()) - sumB / static_cast<double>(b.size()));
        asExtreme += difference >= observed - 1e-12 ? 1 : 0;
    }
    return (asExtreme + 1.0) / (shuffles + 1.0);
}

inline double Quantile(std::vector<double> values, double q)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(static_cast<double>(values.size() - 1) * q)];
}

}  // namespace bench_stats
