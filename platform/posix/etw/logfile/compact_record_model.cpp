/*
 * Guesses what a record holds from the records before it in the same file buffer. KindOf gives a
 * record its kind number, Remember keeps the latest record per kind and processor, and Fields with
 * Predict turn that record into one guess per field. Beside this, a store of whole records answers
 * whether a new one repeats an earlier one, and a short list holds the contexts last used. Kind
 * numbers, repeat indexes and context positions all follow from the order of the calls, so another
 * order gives another coding. Pointers from Context and RepeatAt hold only until Remember,
 * AddRepeatable or Reset changes the store behind them.
 */
#include "platform/posix/etw/logfile/compact_record_model.h"

#include <cstring>

namespace ksv_etw {

namespace {

constexpr uint32_t SizeAt = 0;
constexpr uint32_t TypeAt = 4;
constexpr uint32_t TimeAt = 16;
constexpr uint32_t GuidAt = 24;
constexpr uint32_t ContextAt = RecordContextOffset;
// One bit per field in the writer's 64-bit bitmap.
constexpr uint32_t MaxFields = 64;
// One slot for each value of the 8-bit processor number, so indexing by it needs no range check.
constexpr uint32_t Processors = 256;

inline uint16_t SizeOf(const uint8_t* record)
{
    return static_cast<uint16_t>(LoadField(record + SizeAt, 2));
}

// The bytes that every mode codes apart: TimeStamp and the buffer context.
inline bool CodedApart(uint32_t offset)
{
    return (offset >= TimeAt && offset < TimeAt + 8) || (offset >= ContextAt && offset < ContextAt + 4);
}

// Equal but for TimeStamp and the buffer context.
bool SameRest(const uint8_t* a, const uint8_t* b, uint32_t size)
{
    // The caller must have found both sizes equal and at least 44, or the last length would wrap.
    return std::memcmp(a, b, TimeAt) == 0 && std::memcmp(a + 24, b + 24, ContextAt - 24) == 0 &&
           std::memcmp(a + 44, b + 44, size - 44) == 0;
}

}  // namespace

CompactRecordModel::CompactRecordModel(bool indexRepeats) : IndexRepeats(indexRepeats)
{
    Reset();
}

void CompactRecordModel::Reset()
{
    uint32_t fixedCount = 0;
    const FixedKindLayout* fixed = FixedKinds(fixedCount);
    // Cuts off the kinds added since the last reset. The fixed ones keep numbers 0 up to
    // fixedCount - 1, and their cached field lists stay right because they depend on kind and size
    // alone.
    Kinds.resize(fixedCount);
    for (uint32_t i = 0; i < fixedCount; ++i) {
        Kind& kind = Kinds[i];
        kind.Guid = fixed[i].Guid;
        kind.Type = fixed[i].Type;
        // Must go together with clearing Store, or old offsets would point into an empty vector.
        kind.ContextAt.assign(Processors, 0);
    }
    Store.clear();
    // With zeros in the list, a context of 0 is found at index 0 before any was used.
    for (uint32_t& value : Recent) {
        value = 0;
    }
    RepeatStore.clear();
    RepeatOffsets.clear();
    RepeatIndex.clear();
    PreviousTime = 0;
}

uint32_t CompactRecordModel::KindOf(const uint8_t* record)
{
    GUID guid;
    std::memcpy(&guid, record + GuidAt, sizeof guid);
    const uint8_t type = record[TypeAt];
    for (uint32_t i = 0; i < Kinds.size(); ++i) {
        if (Kinds[i].Type == type && Kinds[i].Guid == guid) {
            return i;
        }
    }
    // A record without a kind is neither remembered nor predicted, but it can still be a repeat.
    if (Kinds.size() >= MaxKinds) {
        return NoKind;
    }
    // New kinds are numbered in the order they are first seen. Growing the table may move its
    // entries, which ends the life of a reference that Fields returned.
    Kinds.emplace_back();
    Kinds.back().Guid = guid;
    Kinds.back().Type = type;
    Kinds.back().ContextAt.assign(Processors, 0);
    return static_cast<uint32_t>(Kinds.size() - 1);
}

const uint8_t* CompactRecordModel::Context(uint32_t kind, uint8_t processor) const
{
    if (kind >= Kinds.size()) {
        return nullptr;
    }
    // Offsets are kept plus one, so that the slot at offset 0 is stored as 1 and 0 can mean none.
    const uint32_t at = Kinds[kind].ContextAt[processor];
    return at == 0 ? nullptr : Store.data() + (at - 1);
}

void CompactRecordModel::Remember(uint32_t kind, uint8_t processor, const uint8_t* record)
{
    if (kind >= Kinds.size()) {
        return;
    }
    uint32_t& at = Kinds[kind].ContextAt[processor];
    const uint16_t size = SizeOf(record);
    // Too long for a slot: the older record is forgotten as well, so the next one has nothing to
    // be predicted from.
    if (size > MaxPredictedSize) {
        at = 0;
        return;
    }
    // A slot is taken at first use and overwritten from then on, so Store grows with the pairs of
    // kind and processor, not with the records.
    if (at == 0) {
        at = static_cast<uint32_t>(Store.size()) + 1;
        Store.resize(Store.size() + MaxPredictedSize);
    }
    // Bytes past size may be left from a longer record before, so whoever reads the slot has to go
    // by the size in the record.
    std::memcpy(Store.data() + (at - 1), record, size);
}

const std::vector<CodedField>& CompactRecordModel::Fields(uint32_t kindIndex, uint16_t size)
{
    if (kindIndex >= Kinds.size() || size > MaxPredictedSize || size < EventHeaderSize) {
        return NoFields;
    }
    Kind& kind = Kinds[kindIndex];
    // One list is cached per kind, for the size last asked for; another size rebuilds it in place.
    // The initial 0 never matches, as sizes below the event header were turned away above.
    if (kind.FieldsSize == size) {
        return kind.FieldList;
    }
    kind.FieldList.clear();
    kind.FieldsSize = size;
    bool set[MaxPredictedSize] = {};
    // Time stamp and context count as covered from the start. That keeps them out of the list and
    // lets a Current field be guessed from the time stamp.
    for (uint32_t i = 0; i < size; ++i) {
        set[i] = CodedApart(i);
    }
    const auto allSet = [&](uint32_t from, uint32_t width) {
        for (uint32_t i = from; i < from + width; ++i) {
            if (!set[i]) {
                return false;
            }
        }
        return true;
    };
    const auto noneSet = [&](uint32_t from, uint32_t width) {
        for (uint32_t i = from; i < from + width; ++i) {
            if (set[i]) {
                return false;
            }
        }
        return true;
    };
    if (kindIndex < FixedKindCount) {
        uint32_t count = 0;
        const FixedKindLayout& layout = FixedKinds(count)[kindIndex];
        for (uint32_t f = 0; f < layout.FieldCount; ++f) {
            const FixedField& fixed = layout.Fields[f];
            // A field outside this record, or guessed from bytes it lacks or
            // (Current) that are not yet in place, is left to the words below.
            if (fixed.Offset + fixed.Width > size || !noneSet(fixed.Offset, fixed.Width)) {
                continue;
            }
            // A Kind source is not checked here, because the size of the other record is known
            // only when Predict runs.
            if ((fixed.Source == FieldSource::Context && fixed.SourceOffset + fixed.Width > size) ||
                (fixed.Source == FieldSource::Current &&
                 (fixed.SourceOffset + fixed.Width > size || !allSet(fixed.SourceOffset, fixed.Width)))) {
                continue;
            }
            kind.FieldList.push_back({fixed.Offset, fixed.Width, fixed.Source, fixed.SourceKind, fixed.SourceOffset});
            // Covered bytes may serve as the source of a later Current field, so the order of the
            // layout's rows matters.
            for (uint32_t i = fixed.Offset; i < fixed.Offset + fixed.Width; ++i) {
                set[i] = true;
            }
        }
    }
    // The rest, word by word: each run of bytes not yet covered in a word.
    for (uint32_t word = 0; word < size; word += 4) {
        const uint32_t end = word + 4 < size ? word + 4 : size;
        for (uint32_t i = word; i < end;) {
            if (set[i]) {
                ++i;
                continue;
            }
            // A run ends at a covered byte or at the word's end: if only byte 9 of the word at 8
            // is covered, the fields are byte 8 alone and bytes 10 to 11. With a size of 54, the
            // last word gives a field of two bytes.
            uint32_t j = i;
            while (j < end && !set[j]) {
                ++j;
            }
            kind.FieldList.push_back({static_cast<uint16_t>(i), static_cast<uint8_t>(j - i), FieldSource::Same, 0, 0});
            i = j;
        }
    }
    // 64 fields are kept, a 65th empties the list. The empty list stays cached, and the writer
    // then falls back to a literal.
    if (kind.FieldList.size() > MaxFields) {
        kind.FieldList.clear();
    }
    return kind.FieldList;
}

uint64_t CompactRecordModel::Predict(const CodedField& field, const uint8_t* record, const uint8_t* context,
                                     uint8_t processor) const
{
    switch (field.Source) {
    case FieldSource::Same:
        return LoadField(context + field.Offset, field.Width);
    case FieldSource::Context:
        return LoadField(context + field.SourceOffset, field.Width);
    case FieldSource::Current:
        return LoadField(record + field.SourceOffset, field.Width);
    case FieldSource::Kind: {
        const uint8_t* other = Context(field.SourceKind, processor);
        // Without a usable record of the other kind the guess is 0, and the delta carries the
        // whole value.
        if (other == nullptr || field.SourceOffset + field.Width > SizeOf(other)) {
            return 0;
        }
        return LoadField(other + field.SourceOffset, field.Width);
    }
    }
    return 0;
}

uint32_t CompactRecordModel::FindContext(uint32_t value) const
{
    for (uint32_t i = 0; i < RecentContexts; ++i) {
        if (Recent[i] == value) {
            return i;
        }
    }
    return RecentContexts;
}

void CompactRecordModel::UseContext(uint32_t index, uint32_t value)
{
    // The entry moves to the front and those before it shift back by one: 10, 20, 30 with index 2
    // becomes 30, 10, 20. For a value not in the list, the last entry drops out.
    const uint32_t from = index < RecentContexts ? index : RecentContexts - 1;
    for (uint32_t i = from; i > 0; --i) {
        Recent[i] = Recent[i - 1];
    }
    Recent[0] = value;
}

uint64_t CompactRecordModel::RepeatKey(const uint8_t* record)
{
    const uint32_t size = SizeOf(record);
    uint64_t hash = 0xCBF29CE484222325ull;
    for (uint32_t i = 0; i < size; ++i) {
        // Leaves out the same bytes that SameRest ignores; otherwise two records that differ only
        // in time would get different keys.
        if (!CodedApart(i)) {
            hash = (hash ^ record[i]) * 0x100000001B3ull;
        }
    }
    return hash;
}

uint32_t CompactRecordModel::FindRepeat(const uint8_t* record) const
{
    const auto range = RepeatIndex.equal_range(RepeatKey(record));
    const uint32_t size = SizeOf(record);
    for (auto it = range.first; it != range.second; ++it) {
        const uint8_t* candidate = RepeatAt(it->second);
        // Equal keys do not prove equal records, so the bytes decide.
        if (SizeOf(candidate) == size && SameRest(candidate, record, size)) {
            return it->second;
        }
    }
    return NoKind;
}

const uint8_t* CompactRecordModel::RepeatAt(uint32_t index) const
{
    // An index beyond the table gives null, which the caller has to check.
    return index < RepeatOffsets.size() ? RepeatStore.data() + RepeatOffsets[index] : nullptr;
}

void CompactRecordModel::AddRepeatable(const uint8_t* record)
{
    // Once full, the table takes no more records, and the indexes already given stay valid until
    // Reset.
    if (RepeatOffsets.size() >= MaxRepeatable) {
        return;
    }
    const uint32_t size = SizeOf(record);
    const auto index = static_cast<uint32_t>(RepeatOffsets.size());
    // The offset is noted before the bytes are appended, so it marks where this record begins. The
    // record must not itself lie in RepeatStore, which may move as it grows.
    RepeatOffsets.push_back(static_cast<uint32_t>(RepeatStore.size()));
    RepeatStore.insert(RepeatStore.end(), record, record + size);
    if (IndexRepeats) {
        RepeatIndex.emplace(RepeatKey(record), index);
    }
}

}  // namespace ksv_etw
