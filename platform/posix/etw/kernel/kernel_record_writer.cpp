#include "platform/posix/etw/kernel/kernel_record_writer.h"

#include "platform/posix/etw/facility/kernel_event_source.h"
#include "platform/posix/etw/kernel/kernel_record_layout.h"
#include "platform/posix/etw/logfile/trace_file_format.h"

namespace ksv_etw {

namespace {

// Records written between two looks at whether the session's writer thread
// has a sealed buffer to write, so that it writes a large batch out while
// the batch is still being merged.
constexpr uint64_t RecordsPerWriterLook = 4096;

}  // namespace

void KernelRecordWriter::Begin(TRACEHANDLE handle, bool images, KernelEventMapper& mapper)
{
    Handle = handle;
    Images = images;
    Mapper = &mapper;
    ListedBuffer = 0;
    Listing = false;
    ListingLost = false;
    RecordsSinceWriterLook = 0;
    WriterWokenAtBuffer = 0;
    WriteFoundNoBuffer = false;
    WrittenCount.store(0);
    LostCount.store(0);
}

bool KernelRecordWriter::Write(const KernelRecord& record)
{
    if (!WriteOne(record)) {
        return false;
    }
    if (++RecordsSinceWriterLook >= RecordsPerWriterLook) {
        WakeWriterIfSealed();
    }
    return true;
}

void KernelRecordWriter::CountLost(uint64_t events)
{
    LostCount.fetch_add(events, std::memory_order_relaxed);
    CountKernelEventsLost(Handle, events);
}

bool KernelRecordWriter::WriteOne(const KernelRecord& record)
{
    if (record.Kind == KernelRecordKind::Image && !Images) {
        return true;
    }
    EVENT_TRACE_HEADER header;
    FormKernelEvent(record, *Mapper, header, Payload);
    if (record.Kind == KernelRecordKind::ThreadName) {
        Mapper->ReleaseName(record.Image);
    }
    if (Images && !Listing && !ListImagesAtBufferStart(record.Time, sizeof header + Payload.size())) {
        CountKernelEventsLost(Handle, 1);
        LostCount.fetch_add(1, std::memory_order_relaxed);
        WriteFoundNoBuffer = true;
        return true;
    }
    const ULONG result =
        WriteKernelEvent(Handle, header, record.Processor, Payload.data(), static_cast<uint32_t>(Payload.size()));
    if (result == ERROR_INVALID_HANDLE) {
        return false;
    }
    if (result == ERROR_SUCCESS) {
        WrittenCount.fetch_add(1, std::memory_order_relaxed);
    } else {
        LostCount.fetch_add(1, std::memory_order_relaxed);
        WriteFoundNoBuffer = true;
        ListingLost = ListingLost || Listing;
    }
    return true;
}

// A circular log file drops its oldest buffers, and the images listed at the
// start with them: so every buffer begins with the images known so far,
// stamped like its first event and ahead of it, and whatever stretch the
// file keeps, every routine finds its image. False when no buffer is free:
// the record must then not be written, since the session's writer may
// install a buffer between this look and the write, and the record would
// begin that buffer ahead of its images.
bool KernelRecordWriter::ListImagesAtBufferStart(uint64_t time, size_t recordBytes)
{
    const KernelBufferRoom place = KernelBufferPlace(Handle);
    const bool fits = place.Buffer != 0 && place.Room >= AlignRecord(static_cast<uint32_t>(recordBytes));
    // A record stamped before the listing of its buffer (a CPU's events
    // that came after the merge had to go on without them, see
    // KernelRecordMerge::Watermark) sorts ahead of that listing, and, in the
    // second buffer a wrapped file keeps, ahead of the first one's too:
    // before any image. It begins a buffer of its own, listed at its time.
    const bool early = place.Buffer == ListedBuffer && time < ListedTime;
    if (fits && place.Buffer == ListedBuffer && !early) {
        return true;
    }
    // The record would begin a buffer, or the facility opened one (a flush,
    // or the writer after the pool ran out) that holds nothing of ours yet:
    // the images go there first.
    if ((!fits || early) && !OpenKernelBuffer(Handle)) {
        return false;
    }
    HeldPayload.swap(Payload);
    ListingLost = false;
    RelistImages(time);
    Payload.swap(HeldPayload);
    // A listing cut short by the pool is made again in the next buffer.
    ListedBuffer = ListingLost ? 0 : KernelBufferPlace(Handle).Buffer;
    ListedTime = time;
    return true;
}

void KernelRecordWriter::RelistImages(uint64_t time)
{
    KernelRecord record{};
    record.Time = time;
    record.Kind = KernelRecordKind::Image;
    record.ImageType = ImageListedType;
    Listing = true;
    for (size_t i = 0; i < Mapper->Images.size(); ++i) {
        record.Image = static_cast<uint32_t>(i);
        if (!WriteOne(record)) {
            break;
        }
    }
    Listing = false;
}

// This is no engine thread: a system call costs nobody here.
void KernelRecordWriter::WakeWriterIfSealed()
{
    RecordsSinceWriterLook = 0;
    const uint64_t buffer = KernelBufferPlace(Handle).Buffer;
    if (buffer == WriterWokenAtBuffer && buffer != 0 && !WriteFoundNoBuffer) {
        return;
    }
    WakeKernelSessionWriter(Handle);
    WriterWokenAtBuffer = buffer;
    WriteFoundNoBuffer = false;
}

}  // namespace ksv_etw
