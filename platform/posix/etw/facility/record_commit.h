// How a writer hands a finished record to the session's writer thread
// without a second atomic add. Buffer memory is all zero when a buffer is
// installed; a writer stores its record's first word (Size, the header type
// and the class) last, with release order. The writer thread walks a sealed
// buffer's records from the start: a zero Size is a reservation whose writer
// is still copying. Every reservation below a buffer's ValidEnd is filled by
// exactly one writer, with a record or with padding whose Size, aligned,
// is its reservation, so the walk lands on each record's first word.
#pragma once

#include <cstdint>

namespace ksv_etw {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "Size is the low half-word of a record's first word");

// Records start 8-byte aligned in 64-byte aligned buffers, so the word is aligned.
inline void PublishRecord(uint8_t* at, uint64_t firstWord)
{
    __atomic_store_n(reinterpret_cast<uint64_t*>(at), firstWord, __ATOMIC_RELEASE);
}

inline uint32_t PublishedSize(const uint8_t* at)
{
    return static_cast<uint32_t>(__atomic_load_n(reinterpret_cast<const uint64_t*>(at), __ATOMIC_ACQUIRE) & 0xFFFF);
}

// True when every reservation in [BufferHeaderSize, validEnd) has been
// published; what the writers wrote is then visible to the caller.
bool AllRecordsPublished(const uint8_t* buffer, uint32_t validEnd);

}  // namespace ksv_etw
