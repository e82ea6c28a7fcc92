// What the compact buffer's writer and reader both keep while they code the
// records of one compact file buffer (compact_buffer.h has the layout): the
// kinds seen, the last record of each kind on each processor, the recent
// buffer contexts and the records that may be repeated. Both sides make the
// same calls in the same order, so that they hold the same state.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/posix/etw/logfile/compact_buffer.h"

namespace ksv_etw {

// A field coded against its prediction (compact_buffer.h, "Predicted").
struct CodedField {
    uint16_t Offset;
    uint8_t Width;  // 1..8 bytes, little-endian
    FieldSource Source;
    uint8_t SourceKind;  // FieldSource::Kind: the fixed kind whose record predicts
    uint16_t SourceOffset;
};

class CompactRecordModel {
public:
    static constexpr uint32_t NoKind = 0xFFFFFFFFu;

    // `indexRepeats`: the writer finds repeats by their bytes; the reader
    // only looks them up by index.
    explicit CompactRecordModel(bool indexRepeats);

    // A new file buffer: nothing seen.
    void Reset();

    // The kind of a record (its class and type), added when new; NoKind when
    // the table is full.
    uint32_t KindOf(const uint8_t* record);
    uint32_t KindCount() const { return static_cast<uint32_t>(Kinds.size()); }
    bool FixedKind(uint32_t kind) const { return kind < FixedKindCount; }

    // The last record of `kind` on `processor`, or null.
    const uint8_t* Context(uint32_t kind, uint8_t processor) const;
    void Remember(uint32_t kind, uint8_t processor, const uint8_t* record);

    // The fields of a record of `kind` and `size`, coded in this order;
    // empty when the record cannot be predicted (too long).
    const std::vector<CodedField>& Fields(uint32_t kind, uint16_t size);
    // The value a field is predicted to have, from `record` (its fields
    // before this one already in place) and `context`.
    uint64_t Predict(const CodedField& field, const uint8_t* record, const uint8_t* context, uint8_t processor) const;

    // Recent buffer contexts, most recent first: the index of `value`, or
    // RecentContexts when it is not among them; then it becomes the first.
    uint32_t FindContext(uint32_t value) const;
    uint32_t ContextAt(uint32_t index) const { return Recent[index]; }
    void UseContext(uint32_t index, uint32_t value);

    // Records that a later one may repeat: the records of kinds without a
    // fixed layout, by their bytes other than time stamp and buffer context.
    uint32_t FindRepeat(const uint8_t* record) const;  // NoKind when none
    const uint8_t* RepeatAt(uint32_t index) const;
    void AddRepeatable(const uint8_t* record);
    uint32_t RepeatCount() const { return static_cast<uint32_t>(RepeatOffsets.size()); }

    uint64_t PreviousTime = 0;

private:
    struct Kind {
        GUID Guid;
        uint8_t Type;
        uint16_t FieldsSize = 0;  // the size Fields were made for
        std::vector<CodedField> FieldList;
        std::vector<uint32_t> ContextAt;  // by processor: the record's offset in Store + 1, or 0
    };

    static uint64_t RepeatKey(const uint8_t* record);

    std::vector<Kind> Kinds;
    std::vector<uint8_t> Store;  // context records, a fixed slot each
    uint32_t Recent[RecentContexts];
    std::vector<uint8_t> RepeatStore;
    std::vector<uint32_t> RepeatOffsets;
    std::unordered_multimap<uint64_t, uint32_t> RepeatIndex;
    std::vector<CodedField> NoFields;
    bool IndexRepeats;
};

// Little-endian integers of 1 to 8 bytes.
inline uint64_t LoadField(const uint8_t* at, uint32_t width)
{
    uint64_t value = 0;
    for (uint32_t i = 0; i < width; ++i) {
        value |= static_cast<uint64_t>(at[i]) << (8 * i);
    }
    return value;
}

inline void StoreField(uint8_t* at, uint32_t width, uint64_t value)
{
    for (uint32_t i = 0; i < width; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// The difference of two `width`-byte values as a signed number, zigzagged.
inline uint64_t FieldDelta(uint64_t value, uint64_t predicted, uint32_t width)
{
    const uint32_t shift = 64 - 8 * width;
    const int64_t signedDelta = static_cast<int64_t>((value - predicted) << shift) >> shift;
    return (static_cast<uint64_t>(signedDelta) << 1) ^ static_cast<uint64_t>(signedDelta >> 63);
}

inline uint64_t ApplyDelta(uint64_t predicted, uint64_t zigzag, uint32_t width)
{
    const uint64_t delta = (zigzag >> 1) ^ (~(zigzag & 1) + 1);
    const uint64_t value = predicted + delta;
    return width == 8 ? value : value & ((uint64_t{1} << (8 * width)) - 1);
}

inline uint32_t PutVarint(uint8_t* to, uint64_t value)
{
    uint32_t n = 0;
    while (value >= 0x80) {
        to[n++] = static_cast<uint8_t>(value | 0x80);
        value >>= 7;
    }
    to[n++] = static_cast<uint8_t>(value);
    return n;
}

// False when the bytes end first or the number runs past 64 bits.
inline bool GetVarint(const uint8_t*& from, const uint8_t* end, uint64_t& value)
{
    value = 0;
    for (uint32_t shift = 0; shift < 64; shift += 7) {
        if (from == end) {
            return false;
        }
        const uint8_t byte = *from++;
        value |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) {
            return shift < 63 || byte <= 1;
        }
    }
    return false;
}

}  // namespace ksv_etw
