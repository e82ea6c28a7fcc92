/*
 * Derives a cycle's length and sample rate from its clock fields.
 */
#include "pipewire_profile.h"

namespace monitor {

int64_t ProfilerCycle::PeriodNs() const
{
    if (!HaveClock || RateDen == 0 || Duration <= 0) {
        return 0;
    }
    // 1024 frames at 1/48000 give 21333333 ns, the fraction cut off; 128 bits keep the product
    // from overflowing.
    return static_cast<int64_t>(static_cast<__int128>(Duration) * RateNum * 1000000000 / RateDen);
}

uint32_t ProfilerCycle::SampleRate() const
{
    return HaveClock && RateNum == 1 ? RateDen : (HaveClock && RateNum > 0 ? RateDen / RateNum : 0);
}

}  // namespace monitor
