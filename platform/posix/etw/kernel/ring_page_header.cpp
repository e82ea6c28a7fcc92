/*
 * Decides from the kernel's own text whether ring pages have the one layout the page parser's
 * fixed offsets fit. One pass over the lines collects the four fields of interest, then the checks
 * run in a fixed order and the first failing one names the fault. Nothing is kept between calls.
 */
#include "platform/posix/etw/kernel/ring_page_header.h"

#include <cstdint>

#include "platform/posix/etw/kernel/ring_page.h"
#include "platform/posix/etw/kernel/tracefs_format.h"

namespace ksv_etw {

namespace {

constexpr uint32_t TimestampOffset = 0;
constexpr uint32_t CommitOffset = 8;
constexpr uint32_t WordBytes = 8;
// Ties the offsets checked here to the constant ParseRingPage uses, so changing one without the
// other fails to build.
static_assert(RingPageHeaderBytes == CommitOffset + WordBytes, "the data follows the commit word");

struct Described {
    bool Seen = false;
    TraceField Field;
};

}  // namespace

RingPageLayoutFault CheckRingPageLayout(const std::string& headerPage)
{
    // Tests the byte order this program is built for; the text itself is not consulted for it.
    if (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) {
        return RingPageLayoutFault::ByteOrder;
    }
    Described timestamp;
    Described commit;
    Described overwrite;
    Described data;
    const size_t end = headerPage.size() < MaxHeaderPageBytes ? headerPage.size() : MaxHeaderPageBytes;
    bool anyField = false;
    for (size_t at = 0; at < end;) {
        size_t lineEnd = headerPage.find('\n', at);
        // A last line without a newline, or one crossing the size cap, ends at the cap or the
        // text's end.
        lineEnd = lineEnd == std::string::npos || lineEnd > end ? end : lineEnd;
        TraceField field;
        if (ParseFieldLine(headerPage.substr(at, lineEnd - at), field)) {
            // Set for fields of other names too, which separates a text that describes no field at
            // all from one that lacks a needed field.
            anyField = true;
            // The first description of a field holds; a kernel gives each once.
            Described* slot = field.Name == "timestamp" ? &timestamp
                              : field.Name == "commit"  ? &commit
                              : field.Name == "overwrite" ? &overwrite
                              : field.Name == "data"    ? &data
                                                        : nullptr;
            if (slot != nullptr && !slot->Seen) {
                slot->Seen = true;
                slot->Field = field;
            }
        }
        at = lineEnd + 1;
    }
    if (!anyField) {
        return RingPageLayoutFault::NoDescription;
    }
    // "overwrite" may be absent: it is checked further down only when it was described.
    if (!timestamp.Seen || !commit.Seen || !data.Seen) {
        return RingPageLayoutFault::MissingField;
    }
    if (timestamp.Field.Offset != TimestampOffset || timestamp.Field.Size != WordBytes) {
        return RingPageLayoutFault::Timestamp;
    }
    if (commit.Field.Offset != CommitOffset || commit.Field.Size != WordBytes) {
        return RingPageLayoutFault::Commit;
    }
    // The first two tests keep the unsigned subtractions of the third from wrapping. Offset 8 with
    // size 1 passes (0 against 7); offset 16 with size 1 fails (8 against 7).
    if (overwrite.Seen && (overwrite.Field.Offset < CommitOffset || overwrite.Field.Size > WordBytes ||
                           overwrite.Field.Offset - CommitOffset > WordBytes - overwrite.Field.Size)) {
        return RingPageLayoutFault::Overwrite;
    }
    // The data's size varies with the page size, so it only has to be non-zero.
    if (data.Field.Offset != RingPageHeaderBytes || data.Field.Size == 0) {
        return RingPageLayoutFault::Data;
    }
    return RingPageLayoutFault::None;
}
}  // namespace ksv_etw
