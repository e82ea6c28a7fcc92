// The kernel reader's ring page parser on one page of arbitrary bytes and
// length, as trace_pipe_raw could hand it out from a damaged or foreign
// ring buffer. Every record it gives back lies inside the page and is read
// through; the summary counts what it gave.
#include <cstdlib>

#include "fuzz_support.h"
#include "platform/posix/etw/kernel/ring_page.h"

namespace {

struct Page {
    const uint8_t* Begin;
    const uint8_t* End;
    uint32_t Records = 0;
};

void OnRecord(void* context, const ksv_etw::RingRecord& record)
{
    Page& page = *static_cast<Page*>(context);
    if (record.Length != 0 && (record.Data < page.Begin || record.Data + record.Length > page.End ||
                               record.Data + record.Length < record.Data)) {
        std::abort();
    }
    kestov_fuzz::Touch(record.Data, record.Length);
    kestov_fuzz::Touch(&record.Time, sizeof record.Time);
    ++page.Records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Page page{data, data + size};
    const ksv_etw::RingPageSummary summary = ksv_etw::ParseRingPage(data, size, OnRecord, &page);
    if (summary.Records != page.Records) {
        std::abort();
    }
    return 0;
}
