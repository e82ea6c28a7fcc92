// What the fuzzers share: a scratch folder of their own, a file written from
// the input's bytes under a Windows-form path, and a sink that reads every
// byte it is given, so that a read past what the reader handed out shows.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/etw/logfile/trace_file_format.h"
#include "support/temp_folder.h"
#include "support/windows_path.h"

namespace kestov_fuzz {

inline const std::string& ScratchFolder()
{
    static const std::string folder = [] {
        std::string made = ksv_support::MakeTempFolder("kestov-fuzz");
        if (made.empty()) {
            std::abort();
        }
        return made;
    }();
    return folder;
}

// Writes `size` bytes to `name` in the scratch folder; its Windows path.
inline std::basic_string<WCHAR> WriteScratchFile(const char* name, const uint8_t* data, size_t size)
{
    const std::string path = ScratchFolder() + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::abort();
    }
    if (size > 0 && std::fwrite(data, 1, size, file) != size) {
        std::abort();
    }
    std::fclose(file);
    return ksv_support::WindowsPath(path);
}

// Seals every buffer with the facility's own checksum, plain and compact
// buffers alike (they share the buffer header), so that mutated bytes get
// past it to the checks behind it. The buffer size comes from the first
// buffer's header, as a reader takes it.
inline void ResealBuffers(std::vector<uint8_t>& bytes)
{
    using ksv_etw::TraceBufferHeader;
    if (bytes.size() < ksv_etw::BufferHeaderSize) {
        return;
    }
    uint32_t bufferBytes;
    std::memcpy(&bufferBytes, bytes.data() + offsetof(TraceBufferHeader, BufferSize), sizeof bufferBytes);
    if (bufferBytes < ksv_etw::MinBufferBytes || bufferBytes > ksv_etw::MaxBufferBytes) {
        return;
    }
    for (size_t start = 0; start + bufferBytes <= bytes.size(); start += bufferBytes) {
        uint8_t* buffer = bytes.data() + start;
        uint32_t valid;
        std::memcpy(&valid, buffer + offsetof(TraceBufferHeader, ValidBytes), sizeof valid);
        if (valid < ksv_etw::BufferHeaderSize || valid > bufferBytes) {
            continue;
        }
        const uint64_t checksum = ksv_etw::BufferChecksum(buffer, valid);
        std::memcpy(buffer + offsetof(TraceBufferHeader, Checksum), &checksum, sizeof checksum);
    }
}

// Folds bytes into a value the compiler must keep.
inline volatile uint64_t Sink = 0;

inline void Touch(const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint64_t sum = 0;
    for (size_t i = 0; i < size; ++i) {
        sum = sum * 31 + bytes[i];
    }
    Sink = Sink + sum;
}

// Reads fixed-size fields off the front of the input, zeros once it runs out.
class InputReader {
public:
    InputReader(const uint8_t* data, size_t size) : Data(data), Left(size) {}

    uint64_t Take(size_t bytes)
    {
        uint64_t value = 0;
        for (size_t i = 0; i < bytes && Left > 0; ++i, --Left) {
            value |= static_cast<uint64_t>(*Data++) << (8 * i);
        }
        return value;
    }
    const uint8_t* Bytes(size_t& count)
    {
        if (count > Left) {
            count = Left;
        }
        const uint8_t* at = Data;
        Data += count;
        Left -= count;
        return at;
    }
    bool Empty() const { return Left == 0; }

private:
    const uint8_t* Data;
    size_t Left;
};

}  // namespace kestov_fuzz
