// The facility clock and the performance counter that Windows code reads
// from the same clock. Only the test build sets the test clock
// (test_hooks/test_clock.cpp).
#include "platform/posix/etw/facility/clock.h"

#include <dlfcn.h>

#include <mutex>

#include "platform/posix/etw/facility/mapping_lookup.h"
#include "platform/posix/win_system.h"

namespace ksv_etw {

namespace {

ClockGettimeFunction VdsoClockGettime()
{
    // The vDSO is loaded into every process and never unloaded.
    void* vdso = dlopen("linux-vdso.so.1", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    void* entry = vdso != nullptr ? dlsym(vdso, "__vdso_clock_gettime") : nullptr;
    return entry != nullptr ? reinterpret_cast<ClockGettimeFunction>(entry) : &clock_gettime;
}

}  // namespace

void FindClockData()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The time data starts the mapping (or, in a time namespace, the
        // namespace's offsets do, which the read loads first).
        const uintptr_t data = OwnMappingStart("[vvar]");
        if (data != 0) {
            EventProcess.ClockData.store(reinterpret_cast<const void*>(data), std::memory_order_relaxed);
        }
    });
}

// EventProcess.ClockGettime is libc's until the static initialisers run,
// so that a read is sound before.
const bool VdsoEntryTaken = (EventProcess.ClockGettime = VdsoClockGettime(), true);

std::atomic<uint64_t> TestClockTicks{0};
std::atomic<uint64_t> TestClockFrequency{0};

uint64_t ClockFrequency()
{
    if (EventProcess.TestClockActive.load(std::memory_order_acquire)) {
        return TestClockFrequency.load(std::memory_order_relaxed);
    }
    return RealClockFrequency;
}

uint32_t ClockResolution100ns()
{
    timespec resolution{};
    if (clock_getres(CLOCK_MONOTONIC, &resolution) != 0) {
        return 1;
    }
    const uint64_t ns = static_cast<uint64_t>(resolution.tv_sec) * RealClockFrequency +
                        static_cast<uint64_t>(resolution.tv_nsec);
    const uint64_t units = ns / 100;
    return units == 0 ? 1u : static_cast<uint32_t>(units > 0xFFFFFFFFu ? 0xFFFFFFFFu : units);
}

}  // namespace ksv_etw

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount)
{
    if (lpPerformanceCount == nullptr) {
        return FALSE;
    }
    lpPerformanceCount->QuadPart = static_cast<LONGLONG>(ksv_etw::ReadClock());
    return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency)
{
    if (lpFrequency == nullptr) {
        return FALSE;
    }
    const uint64_t frequency = ksv_etw::ClockFrequency();
    lpFrequency->QuadPart = static_cast<LONGLONG>(frequency);
    // A counter without a rate is no counter, as on Windows.
    return frequency != 0 ? TRUE : FALSE;
}
