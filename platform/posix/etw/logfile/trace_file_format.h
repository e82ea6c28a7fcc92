// The log file format of the emulated event tracing facility, written by
// log_file.cpp and read by trace_file_reader.cpp. All values little-endian.
//
// A log file is a sequence of buffers of one size B (the session's
// BufferSize in bytes); buffer k starts at byte k * B.
//
//   buffer 0     the header buffer: one record, the header event
//   buffer 1..   data buffers
//
// Each buffer starts with a TraceBufferHeader:
//
//   offset size field
//   0      4    Magic          0x4256534B ("KSVB")
//   4      2    FormatVersion  1
//   6      2    HeaderSize     48: the first record starts here
//   8      4    BufferSize     B, the same in every buffer of the file
//   12     4    ValidBytes     end of the last record, HeaderSize..B
//   16     8    Sequence       0 for the header buffer; data buffers 1, 2, ...
//                              in the order they were written
//   24     8    FileId         random, the same in every buffer of one file
//   32     4    EventCount     records in the buffer, padding records excluded
//   36     4    Flags          0
//   40     8    Checksum       BufferChecksum() over the header (with this
//                              field 0) and the bytes HeaderSize..ValidBytes
//
// Records follow the header back to back, each an EVENT_TRACE_HEADER and
// its data, Size bytes, then zero bytes up to a multiple of 8. Bytes after
// ValidBytes are zero. The writer lanes mix the events of all processors in
// one buffer, so a record carries its own buffer context: bytes 40..43 of
// its header (ClientContext, which a delivered header does not carry) hold
// an ETW_BUFFER_CONTEXT, the processor that recorded the event (kernel
// events; 0 for events of TraceEvent) and logger id 0. The consumer hands
// it over as the event's BufferContext and delivers those header bytes as 0. A record whose Guid is PaddingGuid fills space that a
// writer reserved but could not use; readers skip it.
//
// The header event: Guid EventTraceGuid, Class.Type 0, TimeStamp the start
// time; its data a TRACE_LOGFILE_HEADER (280 bytes, pointer fields stored as
// 0) followed by the logger name and the log file name as NUL-terminated
// UTF-16, when they fit the buffer. StartTime and EndTime are raw ticks of
// the facility clock, like every TimeStamp; PerfFreq is that clock's rate.
// The header buffer is written when the session starts and rewritten when
// it stops, with the final EndTime, BuffersWritten, EventsLost and
// BuffersLost.
//
// Circular files (EVENT_TRACE_FILE_MODE_CIRCULAR) hold RingBuffers =
// max(2, MaximumFileSize MB / B) buffers: the data buffer with sequence s
// lies at position 1 + (s - 1) % (RingBuffers - 1), so the newest buffers
// overwrite the oldest and the header buffer stays in place. Sequential
// files put sequence s at position s.
//
// Reading: B comes from buffer 0, which must be sound and hold the header
// event. A buffer counts only when Magic, FormatVersion, HeaderSize,
// BufferSize, FileId, ValidBytes and Checksum agree; any other buffer is
// skipped and the reader goes on at the next multiple of B. Within a
// buffer, a record with Size below 48 or running past ValidBytes ends the
// buffer. Buffers written at the same time by different writer lanes
// overlap in time, so a reader merges the events of all sound buffers by
// TimeStamp (ties: the lower Sequence first), the header buffer first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "events/kernel_events.h"
#include "platform/posix/win_trace.h"

namespace ksv_etw {

constexpr uint32_t TraceBufferMagic = 0x4256534Bu;
constexpr uint16_t TraceFormatVersion = 1;

struct TraceBufferHeader {
    uint32_t Magic;
    uint16_t FormatVersion;
    uint16_t HeaderSize;
    uint32_t BufferSize;
    uint32_t ValidBytes;
    uint64_t Sequence;
    uint64_t FileId;
    uint32_t EventCount;
    uint32_t Flags;
    uint64_t Checksum;
};
static_assert(sizeof(TraceBufferHeader) == 48, "TraceBufferHeader");
static_assert(offsetof(TraceBufferHeader, Checksum) == 40, "TraceBufferHeader.Checksum");

constexpr uint32_t BufferHeaderSize = sizeof(TraceBufferHeader);
constexpr uint32_t RecordContextOffset = 40;
static_assert(offsetof(EVENT_TRACE_HEADER, ClientContext) == RecordContextOffset, "record's buffer context");
static_assert(sizeof(ETW_BUFFER_CONTEXT) == 4, "ETW_BUFFER_CONTEXT");
constexpr uint32_t EventHeaderSize = sizeof(EVENT_TRACE_HEADER);
constexpr uint32_t LogfileHeaderSize = sizeof(TRACE_LOGFILE_HEADER);

// Buffer sizes a file may have (the session's BufferSize range, in bytes).
constexpr uint32_t MinBufferBytes = 1024;
constexpr uint32_t MaxBufferBytes = 1024 * 1024;

// The class of the header event.
constexpr GUID EventTraceGuid = AsGuid<GUID>(EventTraceClass);
// {4b5a1c3e-7d20-4f6e-9a18-b2c04e7d3f51}: filler records of this facility.
constexpr GUID PaddingGuid = {0x4b5a1c3e, 0x7d20, 0x4f6e, {0x9a, 0x18, 0xb2, 0xc0, 0x4e, 0x7d, 0x3f, 0x51}};

constexpr uint32_t AlignRecord(uint32_t size)
{
    return (size + 7u) & ~7u;
}

// A 64-bit hash of the buffer header (Checksum taken as 0) and the records
// up to ValidBytes; ValidBytes must already be checked against the buffer.
uint64_t BufferChecksum(const uint8_t* buffer, uint32_t validBytes);

// Position of a data buffer in the file, in buffers.
inline uint64_t DataBufferPosition(uint64_t sequence, bool circular, uint64_t ringBuffers)
{
    return circular ? 1 + (sequence - 1) % (ringBuffers - 1) : sequence;
}

}  // namespace ksv_etw
