#include "platform/posix/etw/facility/buffer_pool.h"

#include <cstdlib>
#include <cstring>

#include "platform/posix/etw/logfile/trace_file_format.h"

namespace ksv_etw {

SessionSlot SessionSlots[MaxSessions];

namespace {

// An idle lane's cursor: sealed, naming no buffer (install count 0, which
// no install uses: the count starts at 1).
constexpr uint64_t IdleCursor = cursor::SealIncrement;

}  // namespace

bool LaneIdle(uint64_t c)
{
    return (c >> 32) == 0;
}

bool InstallNext(SessionSlot& slot, uint32_t laneIndex, uint64_t sealedCursor)
{
    ReservationLane& lane = slot.Lanes[laneIndex];
    if (slot.Closing.load(std::memory_order_acquire)) {
        return false;
    }
    const uint32_t limit = slot.DescriptorLimit.load(std::memory_order_acquire);
    uint32_t claimed = limit;
    for (uint32_t i = 0; i < limit; ++i) {
        uint32_t expected = BufferFree;
        if (slot.Buffers[i].State.load(std::memory_order_relaxed) == BufferFree &&
            slot.Buffers[i].State.compare_exchange_strong(expected, BufferCurrent, std::memory_order_acq_rel)) {
            claimed = i;
            break;
        }
    }
    if (claimed == limit) {
        lane.NoFreeBuffer.store(true, std::memory_order_seq_cst);
        // Another installer may have succeeded meanwhile: then the flag is
        // false news (the writer thread also clears it, see session_writer.cpp).
        // Its install may have come before the buffer sealed here, and a
        // writer thread that looked in between skips its next looks until
        // the count moves: moved here, the sealed buffer is not left behind.
        if (!cursor::SameInstall(lane.Cursor.load(std::memory_order_seq_cst), sealedCursor) &&
            !slot.Closing.load(std::memory_order_seq_cst)) {
            lane.NoFreeBuffer.store(false, std::memory_order_release);
            slot.NextInstallSequence.fetch_add(1, std::memory_order_release);
        }
        return false;
    }
    BufferDescriptor& buffer = slot.Buffers[claimed];
    const uint32_t capacity = slot.BufferBytes.load(std::memory_order_relaxed);
    buffer.Generation.store(slot.Generation.load(std::memory_order_relaxed), std::memory_order_relaxed);
    buffer.ValidEnd.store(0, std::memory_order_relaxed);
    // Release: a writer thread that sees the new count sees the seal before it.
    buffer.InstallSequence.store(slot.NextInstallSequence.fetch_add(1, std::memory_order_release),
                                 std::memory_order_relaxed);
    // Install counts run 1 to 8191 and round: 0 marks an idle lane.
    const uint32_t install = slot.NextInstall.fetch_add(1, std::memory_order_relaxed) % 0x1FFF + 1;
    const uint64_t fresh = cursor::Make(BufferHeaderSize, claimed, capacity, install);

    // Only the install that was sealed may be replaced: a late installer
    // must not push aside a buffer that is already taking reservations.
    uint64_t current = lane.Cursor.load(std::memory_order_relaxed);
    while (cursor::SameInstall(current, sealedCursor)) {
        if (lane.Cursor.compare_exchange_weak(current, fresh, std::memory_order_acq_rel,
                                              std::memory_order_relaxed)) {
            lane.NoFreeBuffer.store(false, std::memory_order_release);
            return true;
        }
    }
    uint32_t expected = BufferCurrent;
    buffer.State.compare_exchange_strong(expected, BufferFree, std::memory_order_acq_rel);
    return true;
}

bool SealCurrentBuffer(SessionSlot& slot, uint32_t laneIndex, bool evenIfEmpty, uint64_t& sealed)
{
    std::atomic<uint64_t>& laneCursor = slot.Lanes[laneIndex].Cursor;
    const uint64_t seen = laneCursor.load(std::memory_order_acquire);
    if (cursor::Sealed(seen) || (!evenIfEmpty && cursor::Offset(seen) <= BufferHeaderSize)) {
        return false;
    }
    // One add seals whatever install is current at that instant.
    const uint64_t before = laneCursor.fetch_add(cursor::SealIncrement, std::memory_order_acq_rel);
    if (cursor::Sealed(before)) {
        return false;  // a writer crossed the end first and seals it
    }
    SealBuffer(slot.Buffers[cursor::Index(before)], cursor::Offset(before));
    sealed = before;
    return true;
}

void ResetSlot(SessionSlot& slot, uint32_t generation, uint32_t bufferBytes)
{
    for (ReservationLane& lane : slot.Lanes) {
        lane.Cursor.store(IdleCursor, std::memory_order_relaxed);
        lane.NoFreeBuffer.store(false, std::memory_order_relaxed);
    }
    slot.NextLane.store(0, std::memory_order_relaxed);
    slot.BufferBytes.store(bufferBytes, std::memory_order_relaxed);
    slot.Generation.store(generation, std::memory_order_relaxed);
    slot.Closing.store(false, std::memory_order_relaxed);
    slot.EventsLost.store(NoEventsLost(generation), std::memory_order_relaxed);
    uint32_t limit = 0;
    for (uint32_t i = 0; i < MaxBuffersPerSession; ++i) {
        BufferDescriptor& buffer = slot.Buffers[i];
        if (buffer.State.load(std::memory_order_relaxed) == BufferAbandoned) {
            limit = i + 1;  // a late writer may still commit there: keep it as it is
            continue;
        }
        buffer.State.store(BufferUnallocated, std::memory_order_relaxed);
        buffer.Memory.store(nullptr, std::memory_order_relaxed);
    }
    slot.DescriptorLimit.store(limit, std::memory_order_release);
}

bool AddBuffer(SessionSlot& slot, uint32_t maximumBuffers)
{
    const PoolCounts counts = CountBuffers(slot);
    if (counts.Usable >= maximumBuffers) {
        return false;
    }
    for (uint32_t i = 0; i < MaxBuffersPerSession; ++i) {
        BufferDescriptor& buffer = slot.Buffers[i];
        if (buffer.State.load(std::memory_order_relaxed) != BufferUnallocated) {
            continue;
        }
        const uint32_t bytes = slot.BufferBytes.load(std::memory_order_relaxed);
        auto* memory = static_cast<uint8_t*>(std::aligned_alloc(64, bytes));
        if (memory == nullptr) {
            return false;
        }
        // Touched here, on the controller's or the writer's thread, so that
        // no writer takes the page faults of fresh memory in its copy.
        std::memset(memory, 0, bytes);
        buffer.Memory.store(memory, std::memory_order_relaxed);
        buffer.State.store(BufferFree, std::memory_order_release);
        if (slot.DescriptorLimit.load(std::memory_order_relaxed) < i + 1) {
            slot.DescriptorLimit.store(i + 1, std::memory_order_release);
        }
        return true;
    }
    return false;
}

void RetireFreeBuffers(SessionSlot& slot)
{
    const uint32_t limit = slot.DescriptorLimit.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < limit; ++i) {
        uint32_t expected = BufferFree;
        slot.Buffers[i].State.compare_exchange_strong(expected, BufferRetired, std::memory_order_acq_rel);
    }
}

void ReleaseBufferMemory(SessionSlot& slot)
{
    const uint32_t limit = slot.DescriptorLimit.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < limit; ++i) {
        BufferDescriptor& buffer = slot.Buffers[i];
        const uint32_t state = buffer.State.load(std::memory_order_acquire);
        if (state == BufferAbandoned || state == BufferUnallocated) {
            continue;
        }
        std::free(buffer.Memory.load(std::memory_order_relaxed));
        buffer.Memory.store(nullptr, std::memory_order_relaxed);
        buffer.State.store(BufferUnallocated, std::memory_order_release);
    }
}

PoolCounts CountBuffers(const SessionSlot& slot)
{
    PoolCounts counts{0, 0, 0};
    const uint32_t limit = slot.DescriptorLimit.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < limit; ++i) {
        switch (slot.Buffers[i].State.load(std::memory_order_acquire)) {
        case BufferFree:
            ++counts.Usable;
            ++counts.Free;
            break;
        case BufferCurrent:
        case BufferFull:
        case BufferWriting:
            ++counts.Usable;
            ++counts.Pending;
            break;
        case BufferRetired:
            ++counts.Usable;
            break;
        default:
            break;
        }
    }
    return counts;
}

}  // namespace ksv_etw
