/*
 * Walks a buffer from the end of its header, size by size, and stops at the first record not yet
 * published.
 */
#include "platform/posix/etw/facility/record_commit.h"

#include "platform/posix/etw/logfile/trace_file_format.h"

namespace ksv_etw {

bool AllRecordsPublished(const uint8_t* buffer, uint32_t validEnd)
{
    uint32_t at = BufferHeaderSize;
    while (at < validEnd) {
        const uint32_t size = PublishedSize(buffer + at);
        if (size == 0) {
            return false;
        }
        at += AlignRecord(size);
    }
    return true;
}

}  // namespace ksv_etw
