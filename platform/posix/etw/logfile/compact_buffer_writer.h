// Codes sealed session buffers, one segment each, into a compact file
// buffer (compact_buffer.h) until the next would not fit. Runs on the
// session's writer thread; its memory is taken when it is made.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/posix/etw/logfile/compact_record_model.h"

namespace ksv_etw {

class CompactBufferWriter {
public:
    explicit CompactBufferWriter(uint32_t bufferBytes);

    enum class Added {
        Yes,
        Full,    // Finish this one, then add the buffer again
        TooBig,  // it does not fit even an empty file buffer: write it plain
    };
    // The records of a session buffer (plain layout, up to `validEnd`) as
    // the next segment; padding is left out, a buffer without events adds
    // nothing. After Full, Finish comes next: the buffer is not in it.
    Added Add(const uint8_t* buffer, uint32_t validEnd);

    bool Empty() const { return Segments.empty(); }
    uint32_t Events() const { return EventTotal; }
    uint32_t CodedBytes() const { return static_cast<uint32_t>(Coded.size()); }

    // Lays the file buffer out in `out` (bufferBytes long) and starts afresh.
    void Finish(uint8_t* out, uint64_t sequence, uint64_t fileId);

private:
    void Restart();
    void Code(const uint8_t* record, uint32_t size);

    uint32_t BufferBytes;
    CompactRecordModel Model;
    std::vector<SegmentEntry> Segments;
    std::vector<uint8_t> Coded;
    uint32_t EventTotal = 0;
};

}  // namespace ksv_etw
