// Fault injection of the test build: the plans that ShouldFail follows.
#include "platform/posix/fault_injection.h"

#include <atomic>

#include "platform/posix/test_interface.h"

namespace ksv_fault {
namespace {

// Decides, per fault kind, which calls must fail. FailNthCall arms a kind's plan; ShouldFail then
// numbers the calls of that kind from 1 and compares each number with FailAt, while FaultCallCount
// reads the count back. The plans are shared by all threads through atomics, and ClearFaults
// disarms them.
struct Plan {
    std::atomic<unsigned long> Calls{0};
    std::atomic<unsigned long> FailAt{0};  // 0: never
    std::atomic<bool> Always{false};
};

Plan Plans[KindCount];
// Set by FailNthCall and left set by ClearFaults; until then ShouldFail returns without touching a
// plan.
std::atomic<bool> Armed{false};

}  // namespace

bool ShouldFail(Kind kind)
{
    if (!Armed.load(std::memory_order_relaxed) || kind >= KindCount) {
        return false;
    }
    Plan& plan = Plans[kind];
    const unsigned long failAt = plan.FailAt.load(std::memory_order_acquire);
    if (failAt == 0) {
        return false;
    }
    const unsigned long call = plan.Calls.fetch_add(1, std::memory_order_acq_rel) + 1;
    // With FailAt 3, Once fails call 3 alone; Always fails 3, 4, 5 and so on.
    return plan.Always.load(std::memory_order_acquire) ? call >= failAt : call == failAt;
}

}  // namespace ksv_fault

namespace ksv_test {

void FailNthCall(FaultKind kind, unsigned long n, FaultMode mode)
{
    const auto index = static_cast<unsigned>(kind);
    if (index >= ksv_fault::KindCount) {
        return;
    }
    ksv_fault::Plan& plan = ksv_fault::Plans[index];
    // Disarms the kind while its count and mode change. Storing n last publishes both to a
    // ShouldFail that loads it; n = 0 leaves the kind disarmed.
    plan.FailAt.store(0, std::memory_order_release);
    plan.Calls.store(0, std::memory_order_release);
    plan.Always.store(mode == FaultMode::Always, std::memory_order_release);
    plan.FailAt.store(n, std::memory_order_release);
    ksv_fault::Armed.store(true, std::memory_order_release);
}

unsigned long FaultCallCount(FaultKind kind)
{
    const auto index = static_cast<unsigned>(kind);
    return index < ksv_fault::KindCount ? ksv_fault::Plans[index].Calls.load() : 0;
}

void ClearFaults()
{
    for (ksv_fault::Plan& plan : ksv_fault::Plans) {
        plan.FailAt.store(0, std::memory_order_release);
        plan.Calls.store(0, std::memory_order_release);
        plan.Always.store(false, std::memory_order_release);
    }
}

}  // namespace ksv_test
