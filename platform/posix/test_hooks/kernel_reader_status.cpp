// What tests and benchmarks ask of the Linux kernel reader.
#include "platform/posix/etw/facility/kernel_event_source.h"
#include "platform/posix/etw/kernel/instance_removal.h"
#include "platform/posix/test_interface.h"

namespace ksv_test {

void GetKernelSourceStatistics(KernelSourceStatistics& statistics)
{
    ksv_etw::ReadKernelSourceStatistics(statistics);
}

void RecordKernelWaits(bool record)
{
    ksv_etw::RecordKernelWaits(record);
}

void ReleaseKernelInstance()
{
    ksv_etw::RealKernelSource().Release();
    ksv_etw::FinishInstanceRemoval();
}

ULONG KernelTracingStatus()
{
    return ksv_etw::KernelTracingStatus();
}

}  // namespace ksv_test
