// The report writer: one implementation for every platform, so that the same
// events give the same bytes everywhere. Text is formatted as in the "C"
// locale, every character becomes one byte (wide units above 255 become '?'),
// every "\n" is written as CR LF, and nothing precedes the first line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

class ReportStream {
public:
    // Takes ownership of `file`, an open binary stream.
    explicit ReportStream(FILE* file);
    ~ReportStream();
    ReportStream(const ReportStream&) = delete;
    ReportStream& operator=(const ReportStream&) = delete;

    // Opens the report file at a Windows-form path; null when it cannot.
    static ReportStream* Open(LPCWSTR path);

    // The report's conversions, each giving the bytes of the C runtime's
    // printf conversion named beside it, in the "C" locale. Wide and narrow
    // text write a '\n' in it as CR LF.
    void WriteWide(const WCHAR* text);            // "%s": one byte per unit, '?' above 255
    void WriteNarrow(const char* text);           // "%S": bytes unchanged
    void WriteAsInt32(uint32_t value);            // "%d": the 32 bits read as signed (2^31 and up negative)
    void WriteAsInt64(uint64_t value);            // "%I64d": the 64 bits read as signed
    void WriteHex(uint32_t value, int width);     // "%lx", "%04lx", "%08lx": lower case, zero-padded
    void WriteFixed(double value, int decimals);  // "%.0f", "%.02f": rounded as printf rounds

    // Text whose length is known where it is written, in one copy; it holds
    // no line end, which LineEnd writes.
    template <size_t N>
    void WriteText(const char (&text)[N])
    {
        Put(text, N - 1);
    }
    void LineEnd() { Put("\r\n", 2); }

    // Pushes buffered bytes to the file; false when the file refused them.
    bool Flush();
    // Flushes and closes; false when anything could not be written.
    bool Close();

private:
    void PutByte(unsigned char byte)
    {
        if (Used == sizeof(Buffer)) {
            Drain();
        }
        Buffer[Used++] = byte;
    }
    // Bytes without line ends, as they stand.
    void Put(const char* bytes, size_t length)
    {
        if (sizeof(Buffer) - Used < length) {
            Drain();
        }
        if (length > sizeof(Buffer)) {
            for (size_t i = 0; i < length; ++i) {
                PutByte(static_cast<unsigned char>(bytes[i]));
            }
            return;
        }
        std::memcpy(Buffer + Used, bytes, length);
        Used += length;
    }
    // Room for `length` more bytes (at most the buffer's size), draining the
    // buffer first when it has less; the bytes go in from the result on, and
    // Used then moves past them.
    char* Room(size_t length)
    {
        if (sizeof(Buffer) - Used < length) {
            Drain();
        }
        return reinterpret_cast<char*>(Buffer + Used);
    }
    void Commit(const char* end) { Used = static_cast<size_t>(reinterpret_cast<const unsigned char*>(end) - Buffer); }
    // Text of 8-bit or 16-bit units, '\n' as CR LF and units above 255 as '?'.
    template <typename Unit>
    void WriteUnits(const Unit* text);
    void Drain();

    FILE* File;
    bool Failed = false;
    size_t Used = 0;
    unsigned char Buffer[64 * 1024];
};
