// The tracefs format parser on arbitrary text, as an events/*/format file of
// a kernel we have not met could read. A parsed format's fields are looked
// up by name as the kernel reader looks them up. The same text as the
// ring page header's description (events/header_page) is checked too.
#include <string>

#include "fuzz_support.h"
#include "platform/posix/etw/kernel/ring_page_header.h"
#include "platform/posix/etw/kernel/tracefs_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const ksv_etw::RingPageLayoutFault layout = ksv_etw::CheckRingPageLayout(text);
    kestov_fuzz::Touch(&layout, sizeof layout);
    ksv_etw::TraceEventFormat format;
    if (!ksv_etw::ParseEventFormat(text, format)) {
        return 0;
    }
    kestov_fuzz::Touch(&format.Id, sizeof format.Id);
    for (const ksv_etw::TraceField& field : format.Fields) {
        kestov_fuzz::Touch(field.Name.data(), field.Name.size());
        const int offset = format.OffsetOf(field.Name.c_str(), field.Size);
        kestov_fuzz::Touch(&offset, sizeof offset);
    }
    for (const char* name : {"prev_pid", "next_pid", "irq", "vec", "function", "common_pid"}) {
        const int offset = format.OffsetOf(name, 4);
        kestov_fuzz::Touch(&offset, sizeof offset);
    }
    return 0;
}
