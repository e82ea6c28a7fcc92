// The last step from a ring page to the kernel session: a merged
// KernelRecord, laid out as the Windows kernel's event (kernel_record_layout.h),
// written into the session, every session buffer beginning with the images
// known so far.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/posix/etw/kernel/kernel_event_mapper.h"
#include "platform/posix/win_trace.h"

namespace ksv_etw {

class KernelRecordWriter {
public:
    // A capture into session `handle` begins; `images`: the session records
    // image events (then each buffer begins with them).
    void Begin(TRACEHANDLE handle, bool images, KernelEventMapper& mapper);

    // Writes the next record in time order; false once the session is over.
    // A record that finds no buffer is counted as lost.
    bool Write(const KernelRecord& record);

    // Events given up on before they reached the writer (a full queue, the
    // kernel's own overruns): counted as the session's lost.
    void CountLost(uint64_t events);

    // The session's writer thread, once woken by us, leaves its buffers to
    // our wakes: it is woken when the buffer we write into is another than at
    // the last wake, or a record found no buffer.
    void WakeWriterIfSealed();

    uint64_t Written() const { return WrittenCount.load(std::memory_order_relaxed); }
    uint64_t Lost() const { return LostCount.load(std::memory_order_relaxed); }

private:
    bool WriteOne(const KernelRecord& record);
    bool ListImagesAtBufferStart(uint64_t time, size_t recordBytes);
    void RelistImages(uint64_t time);

    TRACEHANDLE Handle = 0;
    bool Images = false;
    KernelEventMapper* Mapper = nullptr;
    uint64_t ListedBuffer = 0;  // the session buffer that begins with our images
    bool Listing = false;
    bool ListingLost = false;  // an image of the listing under way found no buffer
    uint64_t ListedTime = 0;   // the stamp of that buffer's listing
    std::vector<uint8_t> Payload;
    std::vector<uint8_t> HeldPayload;
    uint64_t RecordsSinceWriterLook = 0;
    uint64_t WriterWokenAtBuffer = 0;  // our buffer when the writer was last woken
    bool WriteFoundNoBuffer = false;
    // Read by the test interface while the reader runs.
    std::atomic<uint64_t> WrittenCount{0};
    std::atomic<uint64_t> LostCount{0};
};

}  // namespace ksv_etw
