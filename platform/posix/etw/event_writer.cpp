// TraceEvent and the reservation protocol behind it.
//
// A session's writers are spread over its lanes (a thread keeps the lane it
// took at its first event of the session), each lane with a current buffer
// of its own. A writer adds its aligned size to its lane's cursor (one
// fetch_add) and learns its buffer, offset and that buffer's capacity at
// once. If the record fits, it copies the record and adds its size to the
// buffer's committed count; the writer thread writes a sealed buffer out
// once that count reaches the sealed end. The one writer whose reservation
// crosses the end seals the buffer at its own offset and installs the next
// free buffer; writers that land past the end (or on a lane that has no
// buffer yet) take their add back and install one themselves, which only
// one of them achieves. With no free buffer the event is lost at once:
// nothing here ever blocks. A writer whose session ended meanwhile may land
// in a buffer of the slot's next session; it fills its space with padding
// instead.
#include <cstring>

#include "platform/posix/etw/buffer_pool.h"
#include "platform/posix/etw/clock.h"
#include "platform/posix/etw/event_writer.h"
#include "platform/posix/etw/thread_identity.h"
#include "platform/posix/etw/trace_file_format.h"

namespace ksv_etw {

namespace {

constexpr int MaxAttempts = 4;
constexpr uint32_t WNODE_FLAG_USE_GUID_PTR = 0x00080000u;
constexpr uint32_t WNODE_FLAG_USE_MOF_PTR = 0x00100000u;

inline void FillRecord(uint8_t* at, uint32_t reserved, const EVENT_TRACE_HEADER& header, const void* data,
                       uint32_t dataLength, Stamp stamp)
{
    EVENT_TRACE_HEADER record;
    std::memcpy(&record, &header, sizeof record);
    record.Size = static_cast<USHORT>(EventHeaderSize + dataLength);
    if (stamp == Stamp::Caller) {
        record.ThreadId = CurrentThreadId();
        record.ProcessId = CurrentProcessId();
        record.TimeStamp.QuadPart = static_cast<LONGLONG>(ReadClock());
    } else if (record.TimeStamp.QuadPart == 0) {
        record.TimeStamp.QuadPart = static_cast<LONGLONG>(ReadClock());
    }
    std::memcpy(at, &record, sizeof record);
    if (dataLength != 0) {
        std::memcpy(at + EventHeaderSize, data, dataLength);
    }
    const uint32_t pad = reserved - EventHeaderSize - dataLength;
    if (pad != 0) {
        std::memset(at + EventHeaderSize + dataLength, 0, pad);
    }
}

// Space reserved by a writer whose session ended meanwhile, in a buffer the
// slot's next session now owns: filled so that the buffer stays readable.
inline void FillPadding(uint8_t* at, uint32_t reserved)
{
    EVENT_TRACE_HEADER padding;
    std::memset(&padding, 0, sizeof padding);
    padding.Size = static_cast<USHORT>(reserved > 0xFFFF ? 0xFFFF : reserved);
    padding.Guid = PaddingGuid;
    padding.Flags = WNODE_FLAG_TRACED_GUID;
    std::memcpy(at, &padding, sizeof padding);
    std::memset(at + sizeof padding, 0, reserved - sizeof padding);
}

// An add that landed past the end is taken back while its install is still
// current, so that adds never pile up on a sealed cursor (the offset field
// would run into the buffer index). The cursor still holds this add, so the
// subtraction cannot borrow.
void TakeBackAdd(std::atomic<uint64_t>& laneCursor, uint64_t before, uint32_t need)
{
    uint64_t current = laneCursor.load(std::memory_order_relaxed);
    while (cursor::SameInstall(current, before)) {
        if (laneCursor.compare_exchange_weak(current, current - need, std::memory_order_relaxed,
                                             std::memory_order_relaxed)) {
            return;
        }
    }
}

// True when another writer installed a buffer in place of `before`'s (the
// buffer it took may have been the last free one).
inline bool Replaced(const ReservationLane& lane, uint64_t before)
{
    return !cursor::SameInstall(lane.Cursor.load(std::memory_order_acquire), before);
}

// The calling thread's lane in each slot, for the session it was taken in.
struct LaneChoice {
    uint32_t Generation;
    uint32_t Lane;
};
__thread LaneChoice ThreadLanes[MaxSessions] __attribute__((tls_model("initial-exec")));

inline uint32_t LaneOf(SessionSlot& slot, uint32_t generation)
{
    LaneChoice& choice = ThreadLanes[&slot - SessionSlots];
    if (__builtin_expect(choice.Generation != generation, 0)) {
        choice.Lane = slot.NextLane.fetch_add(1, std::memory_order_relaxed) % ReservationLanes;
        choice.Generation = generation;
    }
    return choice.Lane;
}

}  // namespace

ULONG WriteRecord(SessionSlot& slot, uint32_t generation, const EVENT_TRACE_HEADER& header,
                  const void* data, uint32_t dataLength, Stamp stamp)
{
    const uint32_t need = AlignRecord(EventHeaderSize + dataLength);
    if (need > slot.BufferBytes.load(std::memory_order_relaxed) - BufferHeaderSize) {
        return ERROR_MORE_DATA;
    }
    const uint32_t laneIndex = LaneOf(slot, generation);
    ReservationLane& lane = slot.Lanes[laneIndex];
    for (int attempt = 0; attempt < MaxAttempts; ++attempt) {
        // No look at the cursor before the add: that would cost a second
        // trip of its cache line. With no buffer free, the flag keeps
        // writers from adding to a sealed cursor; otherwise an add that
        // lands past the end is taken back and an install tried.
        if (lane.NoFreeBuffer.load(std::memory_order_relaxed)) {
            break;
        }
        const uint64_t before = lane.Cursor.fetch_add(need, std::memory_order_acq_rel);
        const uint32_t offset = cursor::Offset(before);
        const uint32_t capacity = cursor::Capacity(before);
        BufferDescriptor& buffer = slot.Buffers[cursor::Index(before)];
        if (offset + need <= capacity) {
            // The buffer cannot be written out or reused before this commit,
            // so its memory and owner are stable here.
            uint8_t* memory = buffer.Memory.load(std::memory_order_relaxed);
            const bool ours = buffer.Generation.load(std::memory_order_relaxed) == generation;
            if (ours) {
                FillRecord(memory + offset, need, header, data, dataLength, stamp);
            } else {
                FillPadding(memory + offset, need);
            }
            buffer.Committed.fetch_add(need, std::memory_order_release);
            return ours ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
        }
        if (offset <= capacity && !LaneIdle(before)) {
            // This reservation crossed the end: the buffer is ours to seal.
            const bool ours = buffer.Generation.load(std::memory_order_relaxed) == generation;
            SealBuffer(buffer, offset);
            const bool installed = InstallNext(slot, laneIndex, before) || Replaced(lane, before);
            if (!ours) {
                return ERROR_INVALID_HANDLE;
            }
            if (!installed) {
                break;
            }
            continue;
        }
        // Past the end of a sealed buffer, or on a lane without one: the
        // install that replaces it is tried here too; the first one wins.
        TakeBackAdd(lane.Cursor, before, need);
        if (!InstallNext(slot, laneIndex, before) && !Replaced(lane, before)) {
            break;
        }
    }
    if (slot.ActiveGeneration.load(std::memory_order_relaxed) != generation) {
        return ERROR_INVALID_HANDLE;
    }
    slot.EventsLost.fetch_add(1, std::memory_order_relaxed);
    return ERROR_NOT_ENOUGH_MEMORY;
}

}  // namespace ksv_etw

ULONG WINAPI TraceEvent(TRACEHANDLE TraceHandle, PEVENT_TRACE_HEADER EventTrace)
{
    using namespace ksv_etw;
    if (EventTrace == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    uint32_t generation;
    SessionSlot* slot = AcceptingSlot(TraceHandle, generation);
    if (slot == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    const uint32_t size = EventTrace->Size;
    if (size < EventHeaderSize) {
        return ERROR_INVALID_PARAMETER;
    }
    const uint32_t flags = EventTrace->Flags;
    if ((flags & WNODE_FLAG_TRACED_GUID) == 0) {
        return ERROR_INVALID_FLAG_NUMBER;
    }
    if ((flags & (WNODE_FLAG_USE_GUID_PTR | WNODE_FLAG_USE_MOF_PTR)) != 0) {
        return ERROR_INVALID_PARAMETER;  // pointer forms are not recorded
    }
    return WriteRecord(*slot, generation, *EventTrace, EventTrace + 1, size - EventHeaderSize, Stamp::Caller);
}
