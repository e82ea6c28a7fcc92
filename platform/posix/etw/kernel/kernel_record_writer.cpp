#include "platform/posix/etw/kernel/kernel_record_writer.h"

#include <cstring>

#include "events/kernel_events.h"
#include "platform/posix/etw/facility/kernel_event_source.h"
#include "platform/posix/etw/logfile/trace_file_format.h"

namespace ksv_etw {

namespace {

constexpr GUID ThreadClassGuid = AsGuid<GUID>(ThreadClass);
constexpr GUID PerfInfoClassGuid = AsGuid<GUID>(PerfInfoClass);
constexpr GUID ImageClassGuid = AsGuid<GUID>(ImageLoadClass);

// Records written between two looks at whether the session's writer thread
// has a sealed buffer to write, so that it writes a large batch out while
// the batch is still being merged.
constexpr uint64_t RecordsPerWriterLook = 4096;

// The payload becomes the fixed fields of `layout`, then `extra` zero bytes.
template <typename Layout>
void SetPayload(std::vector<uint8_t>& payload, const Layout& layout, size_t extra = 0)
{
    payload.assign(sizeof layout + extra, 0);
    std::memcpy(payload.data(), &layout, sizeof layout);
}

// Appends `length` bytes of ASCII text (at most) as zero-terminated UTF-16.
void AppendWide(std::vector<uint8_t>& payload, const char* text, size_t length)
{
    for (size_t i = 0; i < length && text[i] != 0; ++i) {
        payload.push_back(static_cast<uint8_t>(text[i]));
        payload.push_back(0);
    }
    payload.push_back(0);
    payload.push_back(0);
}

// A thread's name: the process and the thread, its name, then the
// scheduling class and the process's name (see ThreadNameTail).
void SetThreadNamePayload(std::vector<uint8_t>& payload, const KernelThreadName& name)
{
    SetPayload(payload, ThreadNamePayload{name.Facts.ProcessId, name.ThreadId});
    AppendWide(payload, name.Comm, sizeof name.Comm);
    const ThreadNameTail tail{name.Facts.Policy, name.Facts.Priority};
    const auto* bytes = reinterpret_cast<const uint8_t*>(&tail);
    payload.insert(payload.end(), bytes, bytes + sizeof tail);
    AppendWide(payload, name.Facts.ProcessName.c_str(), name.Facts.ProcessName.size());
}

// Version 3, 64-bit; DefaultBase is the load address. The UTF-16 file name
// follows the fixed fields.
void SetImagePayload(std::vector<uint8_t>& payload, const KernelImage& image)
{
    const size_t units = image.Name.size() < 255 ? image.Name.size() : 255;
    ImagePayloadV3_64 layout{};
    layout.ImageBase = image.Base;
    layout.ImageSize = image.Size;
    layout.DefaultBase = image.Base;
    SetPayload(payload, layout, (units + 1) * sizeof(uint16_t));
    for (size_t i = 0; i < units; ++i) {
        // Interrupt and module names are ASCII.
        const auto unit = static_cast<uint16_t>(static_cast<unsigned char>(image.Name[i]));
        std::memcpy(payload.data() + sizeof layout + i * sizeof unit, &unit, sizeof unit);
    }
}

// Each kind's class and event type (the image's is the record's own).
struct KindLayout {
    const GUID* Class;
    uint8_t Type;
    uint8_t Version;
};

KindLayout LayoutOf(const KernelRecord& record)
{
    switch (record.Kind) {
    case KernelRecordKind::ContextSwitch:
        return {&ThreadClassGuid, ContextSwitchEventType, 2};
    case KernelRecordKind::ReadyThread:
        return {&ThreadClassGuid, ReadyThreadEventType, 2};
    case KernelRecordKind::ThreadName:
        return {&ThreadClassGuid, ThreadNameEventType, 2};
    case KernelRecordKind::Interrupt:
        return {&PerfInfoClassGuid, IsrEventType, 2};
    case KernelRecordKind::Dpc:
        return {&PerfInfoClassGuid, DpcEventType, 2};
    case KernelRecordKind::TimerDpc:
        return {&PerfInfoClassGuid, TimerDpcEventType, 2};
    case KernelRecordKind::Image:
        break;
    }
    return {&ImageClassGuid, record.ImageType, 3};
}

}  // namespace

void FormKernelEvent(const KernelRecord& record, const KernelEventMapper& mapper, EVENT_TRACE_HEADER& header,
                     std::vector<uint8_t>& payload)
{
    std::memset(&header, 0, sizeof header);
    header.Flags = WNODE_FLAG_TRACED_GUID;
    header.ThreadId = record.ThreadId;
    header.TimeStamp.QuadPart = static_cast<LONGLONG>(record.Time);
    const KindLayout layout = LayoutOf(record);
    header.Guid = *layout.Class;
    header.Class.Type = layout.Type;
    header.Class.Version = layout.Version;
    switch (record.Kind) {
    case KernelRecordKind::ContextSwitch: {
        // The wait time, C-state and ideal processor, which Linux does not
        // tell, stay zero.
        ContextSwitchPayload fields{};
        fields.NewThreadId = record.ThreadId;
        fields.OldThreadId = record.OldThreadId;
        fields.NewThreadPriority = record.NewThreadPriority;
        fields.OldThreadPriority = record.OldThreadPriority;
        fields.OldThreadState = record.OldThreadState;
        fields.OldThreadWaitMode = record.OldThreadWaitMode;
        fields.OldThreadWaitReason = record.OldThreadWaitReason;
        SetPayload(payload, fields);
        break;
    }
    case KernelRecordKind::ReadyThread: {
        ReadyThreadPayload fields{};
        fields.TThreadId = record.OldThreadId;
        fields.TargetProcessor = record.Image;
        SetPayload(payload, fields);
        break;
    }
    case KernelRecordKind::ThreadName:
        SetThreadNamePayload(payload, mapper.Names[record.Image]);
        break;
    case KernelRecordKind::Interrupt: {
        IsrPayload fields{};
        fields.InitialTime = record.InitialTime;
        fields.Routine = record.Routine;
        fields.ReturnValue = 1;
        fields.Vector = record.Vector;
        SetPayload(payload, fields);
        break;
    }
    case KernelRecordKind::Dpc:
    case KernelRecordKind::TimerDpc: {
        DpcPayload fields{};
        fields.InitialTime = record.InitialTime;
        fields.Routine = record.Routine;
        SetPayload(payload, fields);
        break;
    }
    case KernelRecordKind::Image:
        SetImagePayload(payload, mapper.Images[record.Image]);
        break;
    }
}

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
