// The lock-free part of a session: what TraceEvent touches. Slots live in a
// static table for the life of the process, so a writer holding a stale
// handle never touches freed memory; buffer memory itself is freed only
// once every reservation in it has been committed.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/posix/etw/facility/property_block.h"
#include "platform/posix/etw/facility/session_handle.h"

namespace ksv_etw {

enum BufferState : uint32_t {
    BufferUnallocated = 0,
    BufferFree,       // allocated, waiting to be installed
    BufferCurrent,    // claimed by an installer or open for reservations
    BufferFull,       // sealed: ValidEnd is final, writers may still commit
    BufferWriting,    // being written to the log file
    BufferRetired,    // the session is closing: never installed again
    BufferAbandoned,  // a writer never committed: memory kept, slot unused
};

// Written when a buffer is installed or sealed and read by every writer, so
// the line stays shared in the writers' caches: writers tell the writer
// thread of finished records in the buffer memory itself (record_commit.h).
struct alignas(64) BufferDescriptor {
    std::atomic<uint32_t> State;
    std::atomic<uint32_t> ValidEnd;
    std::atomic<uint32_t> Generation;  // the session the buffer was installed for
    std::atomic<uint8_t*> Memory;      // all zero whenever the buffer is free
    std::atomic<uint64_t> InstallSequence;
};

// A lane's reservation cursor, one 64-bit word so that one fetch_add
// tells a writer everything about its reservation:
//
//   bits  0..31  offset of the next free byte in the current buffer
//   bits 32..39  index of the current buffer descriptor
//   bits 40..50  capacity of that buffer in KB
//   bits 51..63  install count (tells two installs of one descriptor apart)
//
// An offset past the capacity means the buffer is sealed.
namespace cursor {
constexpr uint64_t OffsetMask = 0xFFFFFFFFull;
// What the facility adds to seal a buffer: far past any capacity, with room
// left for the few writers that add before they notice.
constexpr uint64_t SealIncrement = 0x80000000ull;

inline uint32_t Offset(uint64_t c)
{
    return static_cast<uint32_t>(c & OffsetMask);
}
inline uint32_t Index(uint64_t c)
{
    return static_cast<uint32_t>((c >> 32) & 0xFF);
}
inline uint32_t Capacity(uint64_t c)
{
    return static_cast<uint32_t>((c >> 40) & 0x7FF) * 1024;
}
inline bool Sealed(uint64_t c)
{
    return Offset(c) > Capacity(c);
}
inline bool SameInstall(uint64_t a, uint64_t b)
{
    return (a >> 32) == (b >> 32);
}
inline uint64_t Make(uint32_t offset, uint32_t index, uint32_t capacityBytes, uint32_t install)
{
    return static_cast<uint64_t>(offset) | (static_cast<uint64_t>(index & 0xFF) << 32) |
           (static_cast<uint64_t>((capacityBytes / 1024) & 0x7FF) << 40) |
           (static_cast<uint64_t>(install & 0x1FFF) << 51);
}
}  // namespace cursor

// Writers of a session are spread over lanes, each with a current buffer of
// its own, so that threads marking at once do not all add to one word: a
// thread takes the next lane of the session at its first event there.
constexpr uint32_t ReservationLanes = 8;

struct alignas(64) ReservationLane {
    std::atomic<uint64_t> Cursor;     // the word every event of the lane adds to
    std::atomic<bool> NoFreeBuffer;   // set by an installer that found none
};

// A slot starts a page: what an event reads of it (the first line, its
// lane's cursor and its buffer's descriptor) is then on one page for the
// first descriptors, which a session of up to 53 buffers uses alone.
struct alignas(4096) SessionSlot {
    // What every event reads and almost nothing writes.
    std::atomic<uint32_t> ActiveGeneration;  // nonzero while the session accepts events
    std::atomic<uint32_t> BufferBytes;
    std::atomic<bool> Closing;       // the session is stopping: install nothing
    std::atomic<uint32_t> NextLane;  // the lane the next new writer thread takes

    ReservationLane Lanes[ReservationLanes];

    alignas(64) std::atomic<uint32_t> Generation;  // owner of the buffers, also while stopping
    std::atomic<uint32_t> DescriptorLimit;         // descriptors [0, limit) may be in use
    std::atomic<uint32_t> NextInstall;
    std::atomic<uint64_t> NextInstallSequence;

    // Events lost for want of a buffer: the session's generation in the
    // high half, its count in the low half (see AddLost).
    alignas(64) std::atomic<uint64_t> EventsLost;

    BufferDescriptor Buffers[MaxBuffersPerSession];
};

extern SessionSlot SessionSlots[MaxSessions];

// The lost count starts at 0 for each session of a slot.
inline uint64_t NoEventsLost(uint32_t generation)
{
    return static_cast<uint64_t>(generation) << 32;
}

inline uint32_t EventsLostOf(const SessionSlot& slot)
{
    return static_cast<uint32_t>(slot.EventsLost.load(std::memory_order_relaxed));
}

// Counts `events` lost by session `generation`, or nowhere if the slot has
// gone on to another session: a writer refused by a session that is then
// stopped and replaced must not add to the next one's count. The count
// stops at the most the log file header holds. Lock-free; called only for
// lost events, so the loop costs nothing on the path of a written one.
inline void AddLost(SessionSlot& slot, uint32_t generation, uint64_t events)
{
    uint64_t seen = slot.EventsLost.load(std::memory_order_relaxed);
    while ((seen >> 32) == generation) {
        const uint64_t room = 0xFFFFFFFFull - (seen & 0xFFFFFFFFull);
        if (slot.EventsLost.compare_exchange_weak(seen, seen + (events < room ? events : room),
                                                  std::memory_order_relaxed, std::memory_order_relaxed)) {
            return;
        }
    }
}

}  // namespace ksv_etw
