#include <cstring>

#include "platform/posix/etw/logfile/trace_file_format.h"

namespace ksv_etw {

namespace {

// Word-at-a-time mixing: fast enough for the writer thread to keep pace with
// the disk, strong enough to catch torn and overwritten buffers.
inline uint64_t Mix(uint64_t hash, uint64_t word)
{
    hash ^= word;
    hash *= 0x9E3779B97F4A7C15ull;
    return hash ^ (hash >> 29);
}

}  // namespace

uint64_t BufferChecksum(const uint8_t* buffer, uint32_t validBytes)
{
    TraceBufferHeader header;
    std::memcpy(&header, buffer, sizeof header);
    header.Checksum = 0;
    uint64_t hash = 0x6A09E667F3BCC908ull;
    const auto* headerBytes = reinterpret_cast<const uint8_t*>(&header);
    for (uint32_t i = 0; i < sizeof header; i += 8) {
        uint64_t word;
        std::memcpy(&word, headerBytes + i, 8);
        hash = Mix(hash, word);
    }
    uint32_t i = BufferHeaderSize;
    for (; i + 8 <= validBytes; i += 8) {
        uint64_t word;
        std::memcpy(&word, buffer + i, 8);
        hash = Mix(hash, word);
    }
    if (i < validBytes) {
        uint64_t word = 0;
        std::memcpy(&word, buffer + i, validBytes - i);
        hash = Mix(hash, word);
    }
    return Mix(hash, validBytes);
}

}  // namespace ksv_etw
