// The test build's choice of how kernel sessions store their buffers.
#include <atomic>

#include "platform/posix/etw/facility/session_file_writer.h"
#include "platform/posix/test_interface.h"

namespace ksv_etw {

namespace {

std::atomic<bool> Compact{true};

}  // namespace

bool KernelBuffersCompact()
{
    return Compact.load(std::memory_order_relaxed);
}

}  // namespace ksv_etw

namespace ksv_test {

void StoreKernelBuffersCompactly(bool compact)
{
    ksv_etw::Compact.store(compact, std::memory_order_relaxed);
}

}  // namespace ksv_test
