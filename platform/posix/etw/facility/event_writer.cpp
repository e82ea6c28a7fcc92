// TraceEvent and the reservation protocol behind it.
//
// A session's writers are spread over its lanes (a thread keeps the lane it
// took at its first event of the session), each lane with a current buffer
// of its own. A writer adds its aligned size to its lane's cursor (one
// fetch_add) and learns its buffer, offset and that buffer's capacity at
// once. If the record fits, it writes the record in place and publishes it
// by storing its first word last (see record_commit.h); the writer thread
// writes a sealed buffer out once every record below the sealed end is
// published. The one writer whose reservation crosses the end seals the
// buffer at its own offset and installs the next free buffer; writers that
// land past the end (or on a lane that has no buffer yet) take their add
// back and install one themselves, which only one of them achieves. With no
// free buffer the event is lost at once: nothing here ever blocks. A writer
// whose session ended meanwhile may land in a buffer of the slot's next
// session; it fills its space with padding instead.
#include <cstdint>
#include <cstring>

#include "platform/posix/etw/facility/buffer_pool.h"
#include "platform/posix/etw/facility/clock.h"
#include "platform/posix/etw/facility/event_writer.h"
#include "platform/posix/etw/facility/record_commit.h"
#include "platform/posix/etw/facility/thread_identity.h"
#include "platform/posix/etw/logfile/trace_file_format.h"

namespace ksv_etw {

namespace {

constexpr int MaxAttempts = 4;
constexpr uint32_t WNODE_FLAG_USE_GUID_PTR = 0x00080000u;
constexpr uint32_t WNODE_FLAG_USE_MOF_PTR = 0x00100000u;
// A record's Size is 16 bits: a longer one could not be walked past.
constexpr uint32_t MaxPayload = 0xFFFFu - EventHeaderSize;

// The header is read and written in whole words at these offsets, so that
// no narrow store is ever read back by a wider load.
constexpr uint32_t IdsAt = offsetof(EVENT_TRACE_HEADER, ThreadId);
constexpr uint32_t TimeAt = offsetof(EVENT_TRACE_HEADER, TimeStamp);
constexpr uint32_t GuidAt = offsetof(EVENT_TRACE_HEADER, Guid);
constexpr uint32_t FlagsAt = offsetof(EVENT_TRACE_HEADER, Flags);
constexpr uint32_t ContextAt = RecordContextOffset;
static_assert(IdsAt == 8 && offsetof(EVENT_TRACE_HEADER, ProcessId) == 12, "ids share the second word");
static_assert(TimeAt == 16 && GuidAt == 24 && ContextAt == 40 && FlagsAt == 44 && EventHeaderSize == 48,
              "header words");

inline uint64_t LoadWord(const uint8_t* from)
{
    uint64_t word;
    std::memcpy(&word, from, sizeof word);
    return word;
}

inline void StoreWord(uint8_t* to, uint64_t word)
{
    std::memcpy(to, &word, sizeof word);
}

// Short payloads (a marker's is one word) are copied without a call.
inline void CopyPayload(uint8_t* to, const void* data, uint32_t length)
{
    const auto* from = static_cast<const uint8_t*>(data);
    if (length >= 8 && length <= 16) {
        StoreWord(to, LoadWord(from));
        StoreWord(to + length - 8, LoadWord(from + length - 8));
    } else if (length != 0) {
        std::memcpy(to, from, length);
    }
}

// The stamp of a record, taken before its space is reserved: the clock's
// ordered counter read then waits for less, and the add on the cursor and
// the loads after it overlap the rest of the clock read.
struct RecordStamp {
    uint64_t Ids;  // ThreadId, then ProcessId
    uint64_t Time;
    uint64_t Context;  // the record's buffer context (see trace_file_format.h)
};

// A caller's record names no processor: finding out would cost TraceEvent a
// call on every event, and only the kernel's events are read by processor.
__attribute__((always_inline)) inline RecordStamp TakeStamp(const EVENT_TRACE_HEADER& header, Stamp stamp, uint16_t processor)
{
    const auto* from = reinterpret_cast<const uint8_t*>(&header);
    if (stamp == Stamp::Caller) {
        return {CurrentThreadId() | static_cast<uint64_t>(CurrentProcessId()) << 32, ReadClock(), 0};
    }
    const uint64_t time = LoadWord(from + TimeAt);
    return {LoadWord(from + IdsAt), time != 0 ? time : ReadClock(), processor};
}

// Written straight into the reservation, whose bytes are all zero, the
// alignment padding after the payload included.
inline void FillRecord(uint8_t* at, const EVENT_TRACE_HEADER& header, const void* data, uint32_t dataLength,
                       const RecordStamp& stamp)
{
    const auto* from = reinterpret_cast<const uint8_t*>(&header);
    const uint64_t first = (LoadWord(from) & ~uint64_t{0xFFFF}) | (EventHeaderSize + dataLength);
    StoreWord(at + IdsAt, stamp.Ids);
    StoreWord(at + TimeAt, stamp.Time);
    StoreWord(at + GuidAt, LoadWord(from + GuidAt));
    StoreWord(at + GuidAt + 8, LoadWord(from + GuidAt + 8));
    // The word after the GUID: the record's buffer context, then Flags.
    static_assert(GuidAt + 16 == ContextAt, "context word");
    StoreWord(at + ContextAt, (LoadWord(from + ContextAt) & ~uint64_t{0xFFFFFFFF}) | stamp.Context);
    CopyPayload(at + EventHeaderSize, data, dataLength);
    PublishRecord(at, first);
}

// Space reserved by a writer whose session ended meanwhile, in a buffer the
// slot's next session now owns: filled so that the buffer stays readable.
// A reservation is at most AlignRecord(0xFFFF), which 0xFFFF aligns back to.
__attribute__((noinline)) void FillPadding(uint8_t* at, uint32_t reserved)
{
    std::memcpy(at + GuidAt, &PaddingGuid, sizeof PaddingGuid);
    const uint32_t flags = WNODE_FLAG_TRACED_GUID;
    std::memcpy(at + FlagsAt, &flags, sizeof flags);
    PublishRecord(at, reserved > 0xFFFF ? 0xFFFF : reserved);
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

// The lane's cursor, the thread's last buffer descriptor and where its last
// record ended (both lines a record there spans): touched ahead of the clock
// read, so that their misses overlap it. A stale guess costs nothing: a
// prefetch never faults.
__attribute__((always_inline)) inline void WarmUp(const ReservationLane& lane)
{
    __builtin_prefetch(&lane, 1);
    __builtin_prefetch(ThisThread().Descriptor, 0);
    // As an integer: before the thread's first record there is no end to
    // point past, and an address that points nowhere is still one to prefetch.
    const auto end = reinterpret_cast<uintptr_t>(ThisThread().RecordEnd);
    __builtin_prefetch(reinterpret_cast<const void*>(end), 1);
    __builtin_prefetch(reinterpret_cast<const void*>(end + ThisThread().LastReservation - 1), 1);
}

inline uint32_t LaneOf(SessionSlot& slot, uint32_t generation)
{
    LaneChoice& choice = ThisThread().Lanes[&slot - SessionSlots];
    if (__builtin_expect(choice.Generation != generation, 0)) {
        choice.Lane = slot.NextLane.fetch_add(1, std::memory_order_relaxed) % ReservationLanes;
        choice.Generation = generation;
    }
    return choice.Lane;
}

enum class Outcome { Retry, Stale, Lost };

// The add did not fit: this writer crossed the end and seals the buffer, or
// it landed past the end of a sealed one (or on a lane without a buffer).
// Either way the next buffer is installed here if no one else did it first.
__attribute__((noinline)) Outcome AfterFullBuffer(SessionSlot& slot, uint32_t laneIndex, uint32_t generation,
                                                  uint64_t before, uint32_t need)
{
    ReservationLane& lane = slot.Lanes[laneIndex];
    const uint32_t offset = cursor::Offset(before);
    if (offset <= cursor::Capacity(before) && !LaneIdle(before)) {
        BufferDescriptor& buffer = slot.Buffers[cursor::Index(before)];
        const bool ours = buffer.Generation.load(std::memory_order_relaxed) == generation;
        SealBuffer(buffer, offset);
        const bool installed = InstallNext(slot, laneIndex, before) || Replaced(lane, before);
        if (!ours) {
            return Outcome::Stale;
        }
        return installed ? Outcome::Retry : Outcome::Lost;
    }
    TakeBackAdd(lane.Cursor, before, need);
    return InstallNext(slot, laneIndex, before) || Replaced(lane, before) ? Outcome::Retry : Outcome::Lost;
}

__attribute__((noinline)) ULONG CountLost(SessionSlot& slot, uint32_t generation)
{
    if (slot.ActiveGeneration.load(std::memory_order_relaxed) != generation) {
        return ERROR_INVALID_HANDLE;
    }
    AddLost(slot, generation, 1);
    return ERROR_NOT_ENOUGH_MEMORY;
}

// WriteRecord's body, inlined into TraceEvent: the path of an event that
// finds room is one add on the lane's cursor and stores into the buffer.
__attribute__((always_inline)) inline ULONG Write(SessionSlot& slot, uint32_t generation,
                                                  const EVENT_TRACE_HEADER& header, const void* data,
                                                  uint32_t dataLength, Stamp stamp, uint16_t processor)
{
    const uint32_t need = AlignRecord(EventHeaderSize + dataLength);
    if (dataLength > MaxPayload || need > slot.BufferBytes.load(std::memory_order_relaxed) - BufferHeaderSize) {
        return ERROR_MORE_DATA;
    }
    const uint32_t laneIndex = LaneOf(slot, generation);
    ReservationLane& lane = slot.Lanes[laneIndex];
    WarmUp(lane);
    const RecordStamp stamped = TakeStamp(header, stamp, processor);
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
        if (__builtin_expect(offset + need <= cursor::Capacity(before), 1)) {
            // The buffer cannot be written out or reused before this record
            // is published, so its memory and owner are stable here.
            BufferDescriptor& buffer = slot.Buffers[cursor::Index(before)];
            uint8_t* memory = buffer.Memory.load(std::memory_order_relaxed);
            if (__builtin_expect(buffer.Generation.load(std::memory_order_relaxed) != generation, 0)) {
                FillPadding(memory + offset, need);
                return ERROR_INVALID_HANDLE;
            }
            FillRecord(memory + offset, header, data, dataLength, stamped);
            ThisThread().RecordEnd = memory + offset + need;
            ThisThread().LastReservation = need;
            ThisThread().Descriptor = &buffer;
            return ERROR_SUCCESS;
        }
        const Outcome outcome = AfterFullBuffer(slot, laneIndex, generation, before, need);
        if (outcome == Outcome::Stale) {
            return ERROR_INVALID_HANDLE;
        }
        if (outcome == Outcome::Lost) {
            break;
        }
    }
    return CountLost(slot, generation);
}

}  // namespace

ULONG WriteRecord(SessionSlot& slot, uint32_t generation, const EVENT_TRACE_HEADER& header,
                  const void* data, uint32_t dataLength, Stamp stamp, uint16_t processor)
{
    return Write(slot, generation, header, data, dataLength, stamp, processor);
}

BufferPlace CallerBufferPlace(SessionSlot& slot, uint32_t generation)
{
    const uint64_t current = slot.Lanes[LaneOf(slot, generation)].Cursor.load(std::memory_order_acquire);
    if (LaneIdle(current) || cursor::Sealed(current) ||
        slot.Buffers[cursor::Index(current)].Generation.load(std::memory_order_relaxed) != generation) {
        return {0, 0};
    }
    // Bits 32 and up name the install: a descriptor's next install differs.
    return {current >> 32, cursor::Capacity(current) - cursor::Offset(current)};
}

bool OpenCallerBuffer(SessionSlot& slot, uint32_t generation)
{
    const uint32_t lane = LaneOf(slot, generation);
    std::atomic<uint64_t>& laneCursor = slot.Lanes[lane].Cursor;
    uint64_t sealed = 0;
    if (!SealCurrentBuffer(slot, lane, false, sealed)) {
        sealed = laneCursor.load(std::memory_order_acquire);
        if (!cursor::Sealed(sealed)) {
            return true;  // open and still empty
        }
    }
    InstallNext(slot, lane, sealed);
    return CallerBufferPlace(slot, generation).Buffer != 0;
}

}  // namespace ksv_etw

namespace ksv_etw {
namespace {

// After a sleep the longest chain of misses is the clock's: the process's
// line, then the vDSO's code, then its data. Started first, with this
// function's own lines, so that these misses overlap the rest of the path
// rather than follow one another. The lines of the path of an event that
// finds room (a count that is wrong only warms a line too many or too few).
constexpr int TraceEventLines = 13;

__attribute__((always_inline)) inline void WarmClockAndCode(const void* start)
{
    __builtin_prefetch(reinterpret_cast<const void*>(EventProcess.ClockGettime));
    // The time the read loads sits in the first two lines of the data.
    const auto* clockData = static_cast<const char*>(EventProcess.ClockData.load(std::memory_order_relaxed));
    __builtin_prefetch(clockData);
    __builtin_prefetch(clockData + 64);
    const auto* code = static_cast<const char*>(start);
    for (int line = 1; line < TraceEventLines; ++line) {
        __builtin_prefetch(code + 64 * line);
    }
}

}  // namespace
}  // namespace ksv_etw

// From a line's start, among the library's hot code: the marker's path
// through it is about ten lines, read in a row after a sleep.
__attribute__((hot, aligned(64))) ULONG WINAPI TraceEvent(TRACEHANDLE TraceHandle, PEVENT_TRACE_HEADER EventTrace)
{
    using namespace ksv_etw;
    // The function's own address would be read from the GOT (it is
    // exported): a label's is a constant offset from here.
Start:
    WarmClockAndCode(&&Start);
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
    return Write(*slot, generation, *EventTrace, EventTrace + 1, size - EventHeaderSize, Stamp::Caller, 0);
}
