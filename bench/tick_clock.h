// The time stamp counter that the marker benchmarks time single calls with,
// its rate against the steady clock, and what two back-to-back reads cost.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace bench_clock {

inline uint64_t Ticks()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned int aux;
    return __rdtscp(&aux);
#else
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

inline double NsPerTick = 1.0;
inline double EmptyPairTicks = 0.0;

// Sets NsPerTick over 200 ms and EmptyPairTicks from the median of many
// back-to-back reads.
inline void Calibrate()
{
    const auto start = std::chrono::steady_clock::now();
    const uint64_t t0 = Ticks();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(200)) {
    }
    const uint64_t t1 = Ticks();
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    NsPerTick = ns / static_cast<double>(t1 - t0);
    std::vector<uint64_t> pairs(100000);
    for (auto& pair : pairs) {
        const uint64_t a = Ticks();
        const uint64_t b = Ticks();
        pair = b - a;
    }
    std::sort(pairs.begin(), pairs.end());
    EmptyPairTicks = static_cast<double>(pairs[pairs.size() / 2]);
}

}  // namespace bench_clock
