// An event's payload, built in the layouts of events/kernel_events.h or
// field by field, little-endian, in the order the fields are added: for the
// events that tests hand the analysis and those they play into the kernel
// logger.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace ksv_support {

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
    Payload& Put(uint64_t value, size_t size)
    {
        for (size_t i = 0; i < size; ++i) {
            Data.push_back(static_cast<uint8_t>(i < 8 ? value >> (8 * i) : 0));
        }
        return *this;
    }
    Payload& U8(uint8_t value) { return Put(value, 1); }
    Payload& U16(uint16_t value) { return Put(value, 2); }
    Payload& U32(uint32_t value) { return Put(value, 4); }
    Payload& U64(uint64_t value) { return Put(value, 8); }
    Payload& Zeros(size_t count) { return Put(0, count); }
    // The units of `text`, without a terminator.
    Payload& Units(const std::basic_string<WCHAR>& text)
    {
        for (WCHAR unit : text) {
            U16(static_cast<uint16_t>(unit));
        }
        return *this;
    }
    // ASCII text as UTF-16 with its terminating zero.
    Payload& Text(const char* text)
    {
        for (; *text != 0; ++text) {
            U16(static_cast<unsigned char>(*text));
        }
        return U16(0);
    }
};

}  // namespace ksv_support
