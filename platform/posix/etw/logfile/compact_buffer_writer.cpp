/*
 * Walks the records of each session buffer it is given, codes them into one growing byte area, and
 * at the end lays header, segment count, segment table and coded bytes out as one file buffer. Add
 * checks sizes and room, and Code picks a mode for each record by what the model already holds,
 * then feeds the record back into the model. The model runs on across segments, so a segment can
 * be decoded only after those before it. When Add answers Full, the model may already hold records
 * that are not in the coded area, so Finish, which resets both, has to come before the next Add.
 */
#include "platform/posix/etw/logfile/compact_buffer_writer.h"

#include <cstring>

#include "platform/posix/etw/logfile/log_file.h"

namespace ksv_etw {

namespace {

// The most a record's coding adds to its bytes: tag, kind, time stamp,
// context, a bitmap or a repeat index.
constexpr uint32_t MaxCodingOverhead = 1 + 10 + 10 + 5 + 10;

inline void Put(std::vector<uint8_t>& to, const uint8_t* from, uint32_t bytes)
{
    to.insert(to.end(), from, from + bytes);
}

inline void AppendVarint(std::vector<uint8_t>& to, uint64_t value)
{
    uint8_t bytes[10];
    Put(to, bytes, PutVarint(bytes, value));
}

}  // namespace

CompactBufferWriter::CompactBufferWriter(uint32_t bufferBytes) : BufferBytes(bufferBytes), Model(true)
{
    Coded.reserve(bufferBytes);
    Segments.reserve(MaxSegments);
}

void CompactBufferWriter::Restart()
{
    Model.Reset();
    Segments.clear();
    Coded.clear();
    EventTotal = 0;
}

CompactBufferWriter::Added CompactBufferWriter::Add(const uint8_t* buffer, uint32_t validEnd)
{
    if (Segments.size() >= MaxSegments) {
        return Added::Full;
    }
    const size_t codedBefore = Coded.size();
    // The table will have one entry more if this buffer is taken, so the room left for coded bytes
    // is counted with that entry already in place.
    const uint32_t room = BufferBytes - SegmentTableAt - SegmentEntrySize * static_cast<uint32_t>(Segments.size() + 1);
    SegmentEntry segment{UINT64_MAX, 0, validEnd, 0, 0};
    for (uint32_t at = BufferHeaderSize; at + EventHeaderSize <= validEnd;) {
        const uint8_t* record = buffer + at;
        const uint32_t size = static_cast<uint32_t>(LoadField(record, 2));
        // A size that cannot be right ends the walk, as the next record can't be found; the events
        // before it are still kept.
        if (size < EventHeaderSize || size > validEnd - at) {
            break;
        }
        // Moved on before the padding test, so that the continue below steps over the padding.
        at += AlignRecord(size);
        GUID guid;
        std::memcpy(&guid, record + 24, sizeof guid);
        if (guid == PaddingGuid) {
            continue;
        }
        if (Coded.size() + size + MaxCodingOverhead > room) {
            // The model has seen part of this buffer: only a fresh start
            // codes it again.
            const bool alone = Segments.empty();
            // Drops the part of this segment already coded; the segments before it stay whole and
            // can still be finished.
            Coded.resize(codedBefore);
            if (alone) {
                Restart();
                return Added::TooBig;
            }
            return Added::Full;
        }
        Code(record, size);
        const uint64_t time = LoadField(record + 16, 8);
        // The smallest time is kept, whatever order the records stand in.
        segment.FirstTime = time < segment.FirstTime ? time : segment.FirstTime;
        ++segment.Events;
    }
    // Code was not called here, so the model and the coded area are as they were.
    if (segment.Events == 0) {
        return Added::Yes;
    }
    segment.CodedEnd = static_cast<uint32_t>(Coded.size());  // from the coded area's start, until Finish
    Segments.push_back(segment);
    EventTotal += segment.Events;
    return Added::Yes;
}

void CompactBufferWriter::Code(const uint8_t* record, uint32_t size)
{
    const uint64_t time = LoadField(record + 16, 8);
    const auto context = static_cast<uint32_t>(LoadField(record + RecordContextOffset, 4));
    const auto processor = static_cast<uint8_t>(context);
    // KindOf may add a kind to the table, so it is called once per record, and before the mode is
    // known.
    const uint32_t kind = Model.KindOf(record);
    const bool repeatable = kind == CompactRecordModel::NoKind || !Model.FixedKind(kind);

    uint8_t mode = ModeLiteral;
    uint32_t repeat = CompactRecordModel::NoKind;
    const uint8_t* last = nullptr;
    const std::vector<CodedField>* fields = nullptr;
    // A repeat is tried first, and a prediction needs an earlier record of the same kind,
    // processor and size. Both last and fields point into the model and hold only while it is not
    // changed.
    if (repeatable && (repeat = Model.FindRepeat(record)) != CompactRecordModel::NoKind) {
        mode = ModeRepeat;
    } else if (kind != CompactRecordModel::NoKind && (last = Model.Context(kind, processor)) != nullptr &&
               LoadField(last, 2) == size && !(fields = &Model.Fields(kind, static_cast<uint16_t>(size)))->empty()) {
        mode = ModePredicted;
    }

    const uint32_t recent = Model.FindContext(context);
    const uint32_t kindBits = mode == ModePredicted ? (kind < 7 ? kind : 7) : 0;
    // The tag has the mode in bits 0 and 1, the kind in bits 2 to 4 and the context index from bit
    // 5. Kind 3 fits in the tag; kind 9 is tagged 7 and followed by the varint 2.
    Coded.push_back(static_cast<uint8_t>(mode | (kindBits << 2) | (recent << 5)));
    if (mode == ModePredicted && kind >= 7) {
        AppendVarint(Coded, kind - 7);
    }
    // The difference is signed, so a time that steps back stays short too: after 1000, a time of
    // 1005 is coded as 10 and one of 995 as 9. The first record after a restart is coded against
    // 0.
    AppendVarint(Coded, FieldDelta(time, Model.PreviousTime, 8));
    if (recent == RecentContexts) {
        AppendVarint(Coded, context);
    }
    Model.UseContext(recent, context);
    Model.PreviousTime = time;

    if (mode == ModeLiteral) {
        Put(Coded, record, 16);
        Put(Coded, record + 24, RecordContextOffset - 24);
        Put(Coded, record + RecordContextOffset + 4, size - RecordContextOffset - 4);
    } else if (mode == ModeRepeat) {
        AppendVarint(Coded, repeat);
    } else {
        uint64_t bitmap = 0;
        uint64_t deltas[64];
        uint32_t changed = 0;
        // Bit i stands for field i, and the deltas follow in field order: if just fields 0 and 2
        // differ, the bitmap is 5 and two deltas come after it. Fields never lists more than 64,
        // which bounds both the bitmap and the array.
        for (size_t i = 0; i < fields->size(); ++i) {
            const CodedField& field = (*fields)[i];
            const uint64_t predicted = Model.Predict(field, record, last, processor);
            const uint64_t value = LoadField(record + field.Offset, field.Width);
            if (value != predicted) {
                bitmap |= uint64_t{1} << i;
                deltas[changed++] = FieldDelta(value, predicted, field.Width);
            }
        }
        AppendVarint(Coded, bitmap);
        for (uint32_t i = 0; i < changed; ++i) {
            AppendVarint(Coded, deltas[i]);
        }
    }
    // Has to follow the coding above, since it may overwrite the very record that last points to.
    Model.Remember(kind, processor, record);
    if (repeatable && mode != ModeRepeat) {
        Model.AddRepeatable(record);
    }
}

void CompactBufferWriter::Finish(uint8_t* out, uint64_t sequence, uint64_t fileId)
{
    std::memset(out, 0, BufferBytes);
    const auto count = static_cast<uint32_t>(Segments.size());
    const uint32_t codedAt = SegmentTableAt + SegmentEntrySize * count;
    std::memcpy(out + BufferHeaderSize, &count, sizeof count);
    for (uint32_t i = 0; i < count; ++i) {
        SegmentEntry entry = Segments[i];
        // Ends were kept relative to the coded area, whose place depends on the final count: with
        // the area at 100, an end of 40 becomes 140.
        entry.CodedEnd += codedAt;
        std::memcpy(out + SegmentTableAt + SegmentEntrySize * i, &entry, sizeof entry);
    }
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (!Coded.empty()) {
        std::memcpy(out + codedAt, Coded.data(), Coded.size());
    }
    const auto validEnd = static_cast<uint32_t>(codedAt + Coded.size());
    FinishDataBuffer(out, BufferBytes, validEnd, EventTotal, sequence, fileId, CompactFormatVersion);
    Restart();
}

}  // namespace ksv_etw
