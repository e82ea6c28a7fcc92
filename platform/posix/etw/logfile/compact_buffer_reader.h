// Reads a compact file buffer (compact_buffer.h) back into the session
// buffers it holds, trusting nothing in it but its checksum's word that the
// writer wrote it whole.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/posix/etw/logfile/compact_buffer.h"
#include "platform/posix/etw/logfile/trace_file_reader.h"

namespace ksv_etw {

// The segments of a checked buffer (`validBytes` within `bufferBytes`) up
// to the first whose entry does not fit; none when the table itself is bad.
void ReadSegmentTable(const uint8_t* buffer, uint32_t validBytes, uint32_t bufferBytes,
                      std::vector<SegmentEntry>& segments);

// Every segment of the table as the session buffer it was: its records in
// the plain layout (padding left out) from BufferHeaderSize, indexed in
// time stamp order. Decoding ends at the first record that is not sound;
// the segments after it come back empty.
void DecodeCompactBuffer(const uint8_t* buffer, const std::vector<SegmentEntry>& segments,
                         std::vector<LoadedBuffer>& out);

}  // namespace ksv_etw
