#include "analysis/report_stream.h"

#include <charconv>
#include <new>
#include <cstring>
#include <system_error>
#include <type_traits>

#include "analysis/report_number_text.h"

ReportStream::ReportStream(FILE* file) : File(file) {}

ReportStream::~ReportStream()
{
    Close();
}

ReportStream* ReportStream::Open(LPCWSTR path)
{
    FILE* file = OpenWideWriteStream(path);
    if (file == nullptr) {
        return nullptr;
    }
    // Our own buffer does the batching; the C stream needs none of its own.
    setvbuf(file, nullptr, _IONBF, 0);
    ReportStream* stream = new (std::nothrow) ReportStream(file);
    if (stream == nullptr) {
        fclose(file);
    }
    return stream;
}

void ReportStream::Drain()
{
    if (Used == 0) {
        return;
    }
    // After one refused write nothing more goes out: a disk that frees up
    // later would otherwise take the rest of the report after a hole, and a
    // report with its middle missing reads as whole. Cut short, it shows it.
    if (!Failed && (File == nullptr || fwrite(Buffer, 1, Used, File) != Used)) {
        Failed = true;
    }
    Used = 0;
}

bool ReportStream::Flush()
{
    Drain();
    if (File != nullptr && fflush(File) != 0) {
        Failed = true;
    }
    return !Failed;
}

bool ReportStream::Close()
{
    if (File == nullptr) {
        return !Failed;
    }
    Flush();
    if (fclose(File) != 0) {
        Failed = true;
    }
    File = nullptr;
    return !Failed;
}

template <typename Unit>
void ReportStream::WriteUnits(const Unit* text)
{
    // One room check per chunk, not per byte; a unit takes at most 2 bytes.
    constexpr size_t ChunkUnits = 256;
    while (*text != 0) {
        char* at = Room(2 * ChunkUnits);
        for (size_t n = 0; n < ChunkUnits && *text != 0; ++n, ++text) {
            const auto unit = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Unit>>(*text));
            if (unit == '\n') {
                *at++ = '\r';
                *at++ = '\n';
            } else {
                *at++ = unit > 255 ? '?' : static_cast<char>(unit);
            }
        }
        Commit(at);
    }
}

void ReportStream::WriteNarrow(const char* text)
{
    WriteUnits(text);
}

void ReportStream::WriteWide(const WCHAR* text)
{
    WriteUnits(text);
}

void ReportStream::WriteAsInt32(uint32_t value)
{
    // Sign-extended by hand, as printf reads an unsigned argument through
    // "%d", without an implementation-defined conversion.
    const uint64_t extended = (value & 0x80000000u) != 0 ? 0xFFFFFFFF00000000ull | value : value;
    WriteAsInt64(extended);
}

void ReportStream::WriteAsInt64(uint64_t value)
{
    Commit(SignedBitsText(Room(NumberTextCapacity), value));
}

void ReportStream::WriteHex(uint32_t value, int width)
{
    // A 32-bit value has at most 8 places; a wider field is zeros before them.
    for (; width > 8; --width) {
        PutByte('0');
    }
    Commit(HexText(Room(NumberTextCapacity), value, width));
}

void ReportStream::WriteFixed(double value, int decimals)
{
    if (char* end = FixedText(Room(NumberTextCapacity), value, decimals)) {
        Commit(end);
        return;
    }
    // Correctly rounded, as the C runtime's "%.Nf" is; a double prints in at
    // most 309 digits before the point.
    char digits[352];
    const auto result =
        std::to_chars(digits, digits + sizeof(digits), value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) {
        return;
    }
    Put(digits, static_cast<size_t>(result.ptr - digits));
}
