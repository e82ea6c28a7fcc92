// Kernel events played into the emulated kernel logger through the
// facility's test interface, their payloads built field by field in the
// layouts of events/kernel_events.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace ksv_support {

// A payload's bytes, little-endian, in the order they are added.
struct Payload {
    std::vector<uint8_t> Data;

    // The bytes of a payload layout as they lie in memory.
    template <typename Layout>
    Payload& Fields(const Layout& layout)
    {
        // Grown then copied: GCC 12's overflow check misreads a range insert
        // into an empty vector at -O3 and fails a Release build.
        const size_t at = Data.size();
        Data.resize(at + sizeof layout);
        std::memcpy(Data.data() + at, &layout, sizeof layout);
        return *this;
    }
    // The low `size` bytes of `value`; zeros past its 8.
    Payload& Put(uint64_t value, size_t size);
    Payload& Zeros(size_t count) { return Put(0, count); }
    Payload& U16(uint16_t value) { return Put(value, 2); }
    // ASCII text as UTF-16 with its terminating zero.
    Payload& Text(const char* text);
};

// Plays one kernel event from process 4; the facility's status.
ULONG InjectEvent(const GUID& guid, UCHAR type, USHORT version, ULONG64 time, const Payload& payload,
                  USHORT processor = 0, ULONG threadId = 4);

}  // namespace ksv_support
