/*
 * Turns one KernelRecord into the header and payload bytes that the writer hands to the session.
 * FormKernelEvent clears the header, takes class, type and version from LayoutOf, then fills the
 * payload in a second switch over the same kind, so a new kind needs a case in both. Nothing is
 * kept between calls: the caller's payload vector is overwritten each time, and names and images
 * are looked up in the mapper by the index in the record.
 */
#include "platform/posix/etw/kernel/kernel_record_layout.h"

#include <cstring>

#include "events/kernel_events.h"

namespace ksv_etw {

namespace {

constexpr GUID ThreadClassGuid = AsGuid<GUID>(ThreadClass);
constexpr GUID PerfInfoClassGuid = AsGuid<GUID>(PerfInfoClass);
constexpr GUID ImageClassGuid = AsGuid<GUID>(ImageLoadClass);

// The payload becomes the fixed fields of `layout`, then `extra` zero bytes.
template <typename Layout>
void SetPayload(std::vector<uint8_t>& payload, const Layout& layout, size_t extra = 0)
{
    // Replaces whatever the last record left in the vector, so this must come before anything is
    // appended. The zeroed extra bytes can serve as a string's terminator.
    payload.assign(sizeof layout + extra, 0);
    std::memcpy(payload.data(), &layout, sizeof layout);
}

// Appends `length` bytes of ASCII text (at most) as zero-terminated UTF-16.
void AppendWide(std::vector<uint8_t>& payload, const char* text, size_t length)
{
    // Stops at the length as well as at a zero, so a fixed array filled to its last byte is not
    // read past its end. "ab" becomes 61 00 62 00 00 00, and an empty text still gives the two
    // terminator bytes.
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
    // The tail's offset depends on the name before it: "bash" takes 10 bytes, so the tail starts
    // 10 bytes after the fixed fields. It is therefore appended as raw bytes, which needs no
    // alignment.
    const ThreadNameTail tail{name.Facts.Policy, name.Facts.Priority};
    const auto* bytes = reinterpret_cast<const uint8_t*>(&tail);
    payload.insert(payload.end(), bytes, bytes + sizeof tail);
    AppendWide(payload, name.Facts.ProcessName.c_str(), name.Facts.ProcessName.size());
}

// Version 3, 64-bit; DefaultBase is the load address. The UTF-16 file name
// follows the fixed fields.
void SetImagePayload(std::vector<uint8_t>& payload, const KernelImage& image)
{
    // At most 255 characters are kept: a name of 300 gives 255 units and, with the terminator, 512
    // bytes after the fixed fields.
    const size_t units = image.Name.size() < 255 ? image.Name.size() : 255;
    ImagePayloadV3_64 layout{};
    layout.ImageBase = image.Base;
    layout.ImageSize = image.Size;
    layout.DefaultBase = image.Base;
    SetPayload(payload, layout, (units + 1) * sizeof(uint16_t));
    // Fills only the name's units; the one extra unit reserved above stays zero and ends the
    // string.
    for (size_t i = 0; i < units; ++i) {
        // Interrupt and module names are ASCII.
        const auto unit = static_cast<uint16_t>(static_cast<unsigned char>(image.Name[i]));
        std::memcpy(payload.data() + sizeof layout + i * sizeof unit, &unit, sizeof unit);
    }
}

// Each kind's class and event type (the image's is the record's own).
struct KindLayout {
    // Points at one of the constants above, which live as long as the program, so a KindLayout can
    // be returned by value.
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
    // The type comes from the record because one image can be sent for different reasons: the
    // writer's relisting sets ImageListedType.
    return {&ImageClassGuid, record.ImageType, 3};
}

}  // namespace

void FormKernelEvent(const KernelRecord& record, const KernelEventMapper& mapper, EVENT_TRACE_HEADER& header,
                     std::vector<uint8_t>& payload)
{
    // WriteOne passes an uninitialized header, so any field not set below has to be zeroed here.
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
        // The header's thread is the same one: a switch is logged under the thread being switched
        // in.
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
        // This kind reuses two record fields: OldThreadId holds the readied thread and Image a
        // processor number, not an index.
        fields.TThreadId = record.OldThreadId;
        fields.TargetProcessor = record.Image;
        SetPayload(payload, fields);
        break;
    }
    case KernelRecordKind::ThreadName:
        // Copies the name's text into the payload, since the writer releases this entry as soon as
        // the event is formed.
        SetThreadNamePayload(payload, mapper.Names[record.Image]);
        break;
    case KernelRecordKind::Interrupt: {
        IsrPayload fields{};
        fields.InitialTime = record.InitialTime;
        fields.Routine = record.Routine;
        // The same for every interrupt, not taken from the record.
        fields.ReturnValue = 1;
        fields.Vector = record.Vector;
        SetPayload(payload, fields);
        break;
    }
    case KernelRecordKind::Dpc:
    case KernelRecordKind::TimerDpc: {
        // Both kinds share this payload; only the event type from LayoutOf tells them apart.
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

}  // namespace ksv_etw
