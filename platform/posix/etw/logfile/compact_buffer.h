// The compact data buffer of a log file: the records of several session
// buffers, coded against what came before them, in one file buffer of the
// usual size B (trace_file_format.h has the file and the plain buffer).
// Written for the kernel session, whose circular file then holds many times
// the events; the reader gives back every record byte for byte.
//
// The buffer header is the plain one with FormatVersion 2 (CompactFormatVersion),
// so that a reader that knows only plain buffers skips it; ValidBytes,
// Sequence, FileId, EventCount (all segments) and Checksum as there. Then:
//
//   offset size
//   48     4    SegmentCount, 1..MaxSegments
//   52     4    0
//   56     24 * SegmentCount, one entry per segment:
//          8    FirstTime    the earliest time stamp of its records
//          4    Events       its records
//          4    RawBytes     the ValidBytes of the session buffer it holds
//          4    CodedEnd     where its coded records end in this buffer
//          4    0
//   ...         the coded records of segment 0, 1, ... up to ValidBytes
//
// A segment is one session buffer, the writer's records of it in their
// order, padding left out: the consumer delivers each segment as the buffer
// it was (its own buffer callback, its place in the merge), so that a
// report counts the same buffers. Sequence numbers stay one per file
// buffer; the segments of one sort in their order after the buffers before.
//
// A coded record starts with a tag byte:
//
//   bits 0..1  mode: 0 Predicted, 1 Literal, 2 Repeat
//   bits 2..4  Predicted: the kind, 0..6, or 7 and then varint (kind - 7)
//   bits 5..7  buffer context (header bytes 40..43): 0..6 the one used that
//              many distinct contexts ago (most recent first, RecentContexts),
//              7 a varint with the value
//
// then the varint zigzag difference of its TimeStamp from the record before
// (the first of a file buffer: from 0), then the buffer context if bit 7,
// then by mode:
//
//   Literal    the record's bytes but TimeStamp and the context (Size - 12)
//   Repeat     varint index of an earlier repeatable record of this file
//              buffer: its bytes but TimeStamp and context
//   Predicted  varint bitmap, bit i for field i (Fields below) that differs
//              from its prediction; for each, a varint zigzag difference of
//              its value (as a signed number of its width) from the prediction
//
// Kinds: a record's kind is its Guid and Class.Type. Kinds 0..FixedKindCount-1
// are the fixed ones (FixedKinds(), the common kernel events with a layout of
// their own); others take the next index at their first record. Per kind and
// processor (the context's low byte) the coder keeps the last record, of at
// most MaxPredictedSize bytes. A record is Predicted from it when it has the
// same Size; its fields are those of its fixed layout that lie inside Size,
// then every 4-byte word not yet covered (the last one shorter), apart from
// TimeStamp (16..23) and the context (40..43); each is predicted:
//
//   Same          the same bytes of the kind's last record
//   Context       other bytes (SourceOffset) of the kind's last record
//   Current       bytes of this record that come earlier in the order
//                 (TimeStamp counts as set first)
//   Kind          bytes of the last record of another fixed kind on the
//                 same processor (0 when there is none)
//
// Records of kinds without a fixed layout are repeatable: each one not coded
// Repeat gets the next repeat index. The model starts empty in every file
// buffer, so that each stands alone when a circular file drops the others.
//
// Reading: a segment ends at its CodedEnd or at the first record that does
// not decode, runs past RawBytes or refers to what is not there; the
// records before it are delivered.
#pragma once

#include <cstdint>

#include "platform/posix/etw/logfile/trace_file_format.h"

namespace ksv_etw {

constexpr uint16_t CompactFormatVersion = 2;
constexpr uint32_t MaxSegments = 255;
constexpr uint32_t SegmentTableAt = BufferHeaderSize + 8;
constexpr uint32_t SegmentEntrySize = 24;
constexpr uint32_t RecentContexts = 7;
constexpr uint32_t MaxPredictedSize = 256;
constexpr uint32_t MaxKinds = 64;
constexpr uint32_t MaxRepeatable = 4096;

enum CodingMode : uint8_t { ModePredicted = 0, ModeLiteral = 1, ModeRepeat = 2 };

struct SegmentEntry {
    uint64_t FirstTime;
    uint32_t Events;
    uint32_t RawBytes;
    uint32_t CodedEnd;
    uint32_t Reserved;
};
static_assert(sizeof(SegmentEntry) == SegmentEntrySize, "SegmentEntry");

enum class FieldSource : uint8_t { Same, Context, Current, Kind };

struct FixedField {
    uint16_t Offset;
    uint8_t Width;
    FieldSource Source;
    uint8_t SourceKind;
    uint16_t SourceOffset;
};

struct FixedKindLayout {
    GUID Guid;
    uint8_t Type;
    const FixedField* Fields;
    uint32_t FieldCount;
};

// The fixed kinds, in the order of their kind numbers.
const FixedKindLayout* FixedKinds(uint32_t& count);
constexpr uint32_t FixedKindCount = 6;

}  // namespace ksv_etw
