/*
 * Asks the system for its processor count, processor 0's clock and the boot time, afresh on each
 * call and with no state between calls. What the system does not tell becomes a fallback value,
 * not an error.
 */
#include "platform/posix/etw/facility/machine_info.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ksv_etw {

uint32_t ProcessorCount()
{
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<uint32_t>(count) : 1u;
}

uint32_t ProcessorMHz()
{
    // The rated clock first: it does not move with frequency scaling.
    if (FILE* file = std::fopen("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "r")) {
        unsigned long kHz = 0;
        const bool read = std::fscanf(file, "%lu", &kHz) == 1;
        std::fclose(file);
        // Less than 1000 kHz would divide down to 0, which means unknown, so /proc/cpuinfo is
        // tried instead; 3600000 kHz gives 3600.
        if (read && kHz >= 1000) {
            return static_cast<uint32_t>(kHz / 1000);
        }
    }
    uint32_t mhz = 0;
    if (FILE* file = std::fopen("/proc/cpuinfo", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, file) != nullptr) {
            if (std::strncmp(line, "cpu MHz", 7) == 0) {
                const char* colon = std::strchr(line, ':');
                if (colon != nullptr) {
                    const double value = std::strtod(colon + 1, nullptr);
                    // Rounded to the nearest MHz: 2893.6 gives 2894.
                    mhz = value > 0 ? static_cast<uint32_t>(value + 0.5) : 0;
                }
                break;
            }
        }
        std::fclose(file);
    }
    return mhz;
}

uint64_t BootTimeFileTime()
{
    timespec now{};
    timespec sinceBoot{};
    clock_gettime(CLOCK_REALTIME, &now);
    // This clock goes on counting while the machine is suspended, so a suspend does not shift the
    // difference.
    clock_gettime(CLOCK_BOOTTIME, &sinceBoot);
    const int64_t nowNs = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    const int64_t upNs = static_cast<int64_t>(sinceBoot.tv_sec) * 1000000000 + sinceBoot.tv_nsec;
    // 1601-01-01 to 1970-01-01 in 100 ns units.
    constexpr uint64_t EpochOffset = 116444736000000000ull;
    const int64_t bootNs = nowNs - upNs;
    // A real-time clock set to less than the uptime would go negative and wrap in the cast; 1970
    // is returned then.
    return bootNs > 0 ? EpochOffset + static_cast<uint64_t>(bootNs / 100) : EpochOffset;
}

}  // namespace ksv_etw
