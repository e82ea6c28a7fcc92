/*
 * Turns a compact file buffer back into the session buffers it was coded from. ReadSegmentTable
 * checks the table and yields the entries that DecodeCompactBuffer then walks in order, filling
 * one LoadedBuffer for each. A single SegmentDecoder serves them all, because its model (last
 * records, recent contexts, previous time) carries over from segment to segment. Once a record
 * fails to decode, that state can no longer be relied on, so later segments come out without
 * records.
 */
#include "platform/posix/etw/logfile/compact_buffer_reader.h"

#include <cstring>

#include "platform/posix/etw/logfile/compact_record_model.h"

namespace ksv_etw {

namespace {

constexpr uint32_t TimeAt = 16;
constexpr uint32_t ContextAt = RecordContextOffset;

class SegmentDecoder {
public:
    SegmentDecoder() : Model(false) {}

    // Appends the records coded in [from, end) to `into`, up to its RawBytes.
    bool Decode(const uint8_t* from, const uint8_t* end, uint32_t rawBytes, LoadedBuffer& into);

private:
    bool DecodeRecord(const uint8_t*& at, const uint8_t* end, uint8_t* record, uint32_t room, uint32_t& size);

    CompactRecordModel Model;
};

// Rebuilds the session buffer's layout: a zeroed header, then records at aligned offsets, with the
// time and offset noted for each. False when a record fails or coded bytes remain after rawBytes
// is used up; the records before that stay in `into`.
bool SegmentDecoder::Decode(const uint8_t* from, const uint8_t* end, uint32_t rawBytes, LoadedBuffer& into)
{
    into.Bytes.assign(rawBytes, 0);
    into.ValidBytes = rawBytes;
    uint32_t offset = BufferHeaderSize;
    while (from < end) {
        uint32_t size = 0;
        if (offset >= rawBytes || !DecodeRecord(from, end, into.Bytes.data() + offset, rawBytes - offset, size)) {
            into.Bytes.resize(offset);
            return false;
        }
        into.Records.push_back({LoadField(into.Bytes.data() + offset + TimeAt, 8), offset});
        offset += AlignRecord(size);
    }
    into.Bytes.resize(offset < rawBytes ? offset : rawBytes);
    return true;
}

// `record` has `room` bytes; the record decoded there is `size` bytes long.
bool SegmentDecoder::DecodeRecord(const uint8_t*& at, const uint8_t* end, uint8_t* record, uint32_t room,
                                  uint32_t& size)
{
    const uint8_t tag = *at++;
    const uint8_t mode = tag & 3;
    uint64_t kind = (tag >> 2) & 7;
    const uint32_t recent = tag >> 5;
    if (mode > ModeRepeat || (mode != ModePredicted && kind != 0)) {
        return false;
    }
    uint64_t value = 0;
    if (mode == ModePredicted && kind == 7) {
        if (!GetVarint(at, end, value) || value >= Model.KindCount()) {
            return false;
        }
        kind += value;
    }
    uint64_t timeDelta = 0;
    if (!GetVarint(at, end, timeDelta)) {
        return false;
    }
    // The difference is signed, so a record may be earlier than the one before it: a coded 3 means
    // -2.
    const uint64_t time = ApplyDelta(Model.PreviousTime, timeDelta, 8);
    uint64_t context = 0;
    if (recent < RecentContexts) {
        context = Model.ContextAt(recent);
    } else if (!GetVarint(at, end, context) || context > 0xFFFFFFFFu) {
        return false;
    }
    const auto processor = static_cast<uint8_t>(context);

    const uint8_t* last = nullptr;
    if (mode == ModeLiteral) {
        if (end - at < 2) {
            return false;
        }
        size = static_cast<uint32_t>(LoadField(at, 2));
        // The lower bound on size keeps the subtractions here and in the copies below from
        // wrapping.
        if (size < EventHeaderSize || size > room || static_cast<uint32_t>(end - at) < size - 12) {
            return false;
        }
        // Reopens the two gaps left out of the coded bytes, TimeStamp at 16..23 and the context at
        // 40..43: for size 100, 16 + 16 + 56 bytes are copied, the 88 that were coded.
        std::memcpy(record, at, TimeAt);
        std::memcpy(record + 24, at + TimeAt, ContextAt - 24);
        std::memcpy(record + ContextAt + 4, at + TimeAt + ContextAt - 24, size - ContextAt - 4);
        at += size - 12;
    } else if (mode == ModeRepeat) {
        if (!GetVarint(at, end, value) || value >= Model.RepeatCount()) {
            return false;
        }
        const uint8_t* source = Model.RepeatAt(static_cast<uint32_t>(value));
        size = static_cast<uint32_t>(LoadField(source, 2));
        if (size > room) {
            return false;
        }
        std::memcpy(record, source, size);
    } else {
        last = Model.Context(static_cast<uint32_t>(kind), processor);
        if (last == nullptr) {
            return false;
        }
        size = static_cast<uint32_t>(LoadField(last, 2));
        const std::vector<CodedField>& fields = Model.Fields(static_cast<uint32_t>(kind), static_cast<uint16_t>(size));
        uint64_t bitmap = 0;
        // The bitmap may name no field past the last: with 5 fields, 32 or more fails. The count
        // is tested first because shifting a 64-bit value by 64 is undefined.
        if (size > room || fields.empty() || !GetVarint(at, end, bitmap) ||
            (fields.size() < 64 && (bitmap >> fields.size()) != 0)) {
            return false;
        }
        std::memcpy(record, last, size);
        // Set before the loop, as a field can be predicted from bytes of this very record; for the
        // same reason each field is stored before the next is predicted.
        StoreField(record + TimeAt, 8, time);
        StoreField(record + ContextAt, 4, context);
        for (size_t i = 0; i < fields.size(); ++i) {
            const CodedField& field = fields[i];
            uint64_t fieldValue = Model.Predict(field, record, last, processor);
            if ((bitmap >> i) & 1) {
                uint64_t delta = 0;
                if (!GetVarint(at, end, delta)) {
                    return false;
                }
                fieldValue = ApplyDelta(fieldValue, delta, field.Width);
            }
            StoreField(record + field.Offset, field.Width, fieldValue);
        }
    }
    StoreField(record + TimeAt, 8, time);
    StoreField(record + ContextAt, 4, context);
    // A coded field may span the header's size: a record whose size no
    // longer says its decoded length is forged, and would be read past.
    if (LoadField(record, 2) != size) {
        return false;
    }
    // The model changes only after the record has passed every check, and `last`, which came from
    // the model, is not used beyond this point.
    Model.UseContext(recent, static_cast<uint32_t>(context));
    Model.PreviousTime = time;

    const uint32_t recordKind = mode == ModePredicted ? static_cast<uint32_t>(kind) : Model.KindOf(record);
    const bool repeatable = recordKind == CompactRecordModel::NoKind || !Model.FixedKind(recordKind);
    Model.Remember(recordKind, processor, record);
    // A Repeat takes no index of its own: Literal, Repeat, Literal of such kinds gives the two
    // Literals indexes 0 and 1. Adding the Repeat would shift every later index.
    if (repeatable && mode != ModeRepeat) {
        Model.AddRepeatable(record);
    }
    return true;
}

}  // namespace

// Leaves `segments` empty when the count is 0, exceeds MaxSegments or needs a table that does not
// fit in validBytes.
void ReadSegmentTable(const uint8_t* buffer, uint32_t validBytes, uint32_t bufferBytes,
                      std::vector<SegmentEntry>& segments)
{
    segments.clear();
    if (validBytes < SegmentTableAt) {
        return;
    }
    uint32_t count = 0;
    std::memcpy(&count, buffer + BufferHeaderSize, sizeof count);
    if (count == 0 || count > MaxSegments || SegmentTableAt + SegmentEntrySize * count > validBytes) {
        return;
    }
    uint32_t codedFrom = SegmentTableAt + SegmentEntrySize * count;
    for (uint32_t i = 0; i < count; ++i) {
        SegmentEntry entry;
        std::memcpy(&entry, buffer + SegmentTableAt + SegmentEntrySize * i, sizeof entry);
        // A coded range may be empty but not run backwards or past validBytes, and the RawBytes
        // limit bounds what Decode allocates.
        if (entry.CodedEnd < codedFrom || entry.CodedEnd > validBytes || entry.RawBytes < BufferHeaderSize ||
            entry.RawBytes > bufferBytes) {
            return;
        }
        segments.push_back(entry);
        codedFrom = entry.CodedEnd;
    }
}

void DecodeCompactBuffer(const uint8_t* buffer, const std::vector<SegmentEntry>& segments,
                         std::vector<LoadedBuffer>& out)
{
    out.resize(segments.size());
    SegmentDecoder decoder;
    bool sound = true;
    uint32_t codedFrom = SegmentTableAt + SegmentEntrySize * static_cast<uint32_t>(segments.size());
    for (size_t i = 0; i < segments.size(); ++i) {
        LoadedBuffer& segment = out[i];
        // Decode appends to Records without clearing it, and `out` may still hold buffers from an
        // earlier call.
        segment.Records.clear();
        segment.Next = 0;
        if (sound) {
            sound = decoder.Decode(buffer + codedFrom, buffer + segments[i].CodedEnd, segments[i].RawBytes, segment);
        } else {
            // Keeps out[i] matched to segments[i]: a header's worth of zeros, no records, and the
            // length from the table.
            segment.Bytes.assign(BufferHeaderSize, 0);
            segment.ValidBytes = segments[i].RawBytes;
        }
        SortByTime(segment);
        codedFrom = segments[i].CodedEnd;
    }
}

}  // namespace ksv_etw
