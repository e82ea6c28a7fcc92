// The settable clock of the test build: every time stamp reads the ticks set.
#include "platform/posix/etw/facility/clock.h"
#include "platform/posix/test_interface.h"

namespace ksv_test {

void SetTestClock(ULONG64 ticks, ULONG64 frequency)
{
    // Ticks and rate first, so that a reader that sees the flag sees both.
    ksv_etw::TestClockTicks.store(ticks, std::memory_order_relaxed);
    ksv_etw::TestClockFrequency.store(frequency, std::memory_order_relaxed);
    ksv_etw::EventProcess.TestClockActive.store(true, std::memory_order_release);
}

void UseRealClock()
{
    ksv_etw::EventProcess.TestClockActive.store(false, std::memory_order_release);
}

}  // namespace ksv_test
