// TraceEvent and the reservation protocol behind it.
//
// A writer adds its aligned size to the session cursor (one fetch_add) and
// learns its buffer, offset and that buffer's capacity at once. If the
// record fits, it copies the record and adds its size to the buffer's
// committed count; the writer thread writes a sealed buffer out once that
// count reaches the sealed end. The one writer whose reservation crosses the
// end seals the buffer at its own offset and installs the next free buffer;
// writers that land past the end take their add back and wait briefly for
// that install. With no free buffer the event is lost at once: nothing here
// ever blocks. A writer whose session ended meanwhile may land in a buffer of
// the slot's next session; it fills its space with padding instead.
#include <cstring>

#include "platform/posix/etw/buffer_pool.h"
#include "platform/posix/etw/clock.h"
#include "platform/posix/etw/event_writer.h"
#include "platform/posix/etw/thread_identity.h"
#include "platform/posix/etw/trace_file_format.h"

namespace ksv_etw {

namespace {

constexpr int MaxAttempts = 4;
constexpr int InstallWaitSpins = 512;
constexpr uint32_t WNODE_FLAG_USE_GUID_PTR = 0x00080000u;
constexpr uint32_t WNODE_FLAG_USE_MOF_PTR = 0x00100000u;

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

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
void TakeBackAdd(SessionSlot& slot, uint64_t before, uint32_t need)
{
    uint64_t current = slot.Cursor.load(std::memory_order_relaxed);
    while (cursor::SameInstall(current, before)) {
        if (slot.Cursor.compare_exchange_weak(current, current - need, std::memory_order_relaxed,
                                              std::memory_order_relaxed)) {
            return;
        }
    }
}

// True once an install replaced `sealed`; false when none will come soon.
bool WaitForInstall(SessionSlot& slot, uint64_t sealed)
{
    for (int spin = 0; spin < InstallWaitSpins; ++spin) {
        if (!cursor::SameInstall(slot.Cursor.load(std::memory_order_acquire), sealed)) {
            return true;
        }
        if (slot.NoFreeBuffer.load(std::memory_order_relaxed)) {
            return false;
        }
        CpuRelax();
    }
    return false;
}

}  // namespace

ULONG WriteRecord(SessionSlot& slot, uint32_t generation, const EVENT_TRACE_HEADER& header,
                  const void* data, uint32_t dataLength, Stamp stamp)
{
    const uint32_t need = AlignRecord(EventHeaderSize + dataLength);
    if (need > slot.BufferBytes.load(std::memory_order_relaxed) - BufferHeaderSize) {
        return ERROR_MORE_DATA;
    }
    for (int attempt = 0; attempt < MaxAttempts; ++attempt) {
        // No look at the cursor before the add: that would cost a second
        // trip of its contended cache line. With no buffer free, the flag
        // keeps writers from adding to a sealed cursor; otherwise an add
        // that lands past the end is taken back and waits for the install
        // under way.
        if (slot.NoFreeBuffer.load(std::memory_order_relaxed)) {
            break;
        }
        const uint64_t before = slot.Cursor.fetch_add(need, std::memory_order_acq_rel);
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
        if (offset <= capacity) {
            // This reservation crossed the end: the buffer is ours to seal.
            const bool ours = buffer.Generation.load(std::memory_order_relaxed) == generation;
            SealBuffer(buffer, offset);
            const bool installed = InstallNext(slot, before);
            if (!ours) {
                return ERROR_INVALID_HANDLE;
            }
            if (!installed) {
                break;
            }
            continue;
        }
        TakeBackAdd(slot, before, need);
        if (!WaitForInstall(slot, before)) {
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
