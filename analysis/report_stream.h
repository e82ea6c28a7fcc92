// The report writer: one implementation for every platform, so that the same
// events give the same bytes everywhere. Text is formatted as in the "C"
// locale, every character becomes one byte (wide units above 255 become '?'),
// every "\n" is written as CR LF, and nothing precedes the first line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

// One argument of ReportStream::Print, tagged with its type so that a
// conversion can be checked against what was passed.
struct ReportArg {
    enum Kind { Signed, Unsigned, Real, Narrow, Wide } kind;
    union {
        int64_t s;
        uint64_t u;
        double d;
        const char* narrow;
        const WCHAR* wide;
    };
    ReportArg(int value) : kind(Signed), s(value) {}
    ReportArg(long value) : kind(Signed), s(value) {}
    ReportArg(long long value) : kind(Signed), s(value) {}
    ReportArg(unsigned value) : kind(Unsigned), u(value) {}
    ReportArg(unsigned long value) : kind(Unsigned), u(value) {}
    ReportArg(unsigned long long value) : kind(Unsigned), u(value) {}
    ReportArg(double value) : kind(Real), d(value) {}
    ReportArg(const char* value) : kind(Narrow), narrow(value) {}
    ReportArg(const WCHAR* value) : kind(Wide), wide(value) {}
};

class ReportStream {
public:
    // Takes ownership of `file`, an open binary stream.
    explicit ReportStream(FILE* file);
    ~ReportStream();
    ReportStream(const ReportStream&) = delete;
    ReportStream& operator=(const ReportStream&) = delete;

    // Opens the report file at a Windows-form path; null when it cannot.
    static ReportStream* Open(LPCWSTR path);

    // printf-style output with the conversions the report uses:
    //   %s wide string, %S narrow string (bytes unchanged), %d signed 32-bit,
    //   %I64d signed 64-bit, %lx / %04lx / %08lx unsigned 32-bit lower-case hex,
    //   %.0f / %.02f a double with that many decimals, %% a percent sign.
    // Integers are reinterpreted to the conversion's width, as printf would
    // read them (an unsigned counter printed through %d shows as signed).
    template <typename... Args>
    void Print(const char* format, const Args&... args)
    {
        const ReportArg list[] = {ReportArg(args)..., ReportArg(0)};
        PrintList(format, list, sizeof...(Args));
    }

    void Write(const char* text);          // narrow text, '\n' as CR LF
    void WriteWide(const WCHAR* text);     // one byte per unit, '?' above 255
    void WriteNarrow(const char* text);    // bytes unchanged but '\n'
    void WriteSigned(int64_t value);
    void WriteHex(uint32_t value, int width);
    void WriteFixed(double value, int decimals);

    // The direct path of the lines written for every event: text whose
    // length is known where it is written, in one copy. The text holds no
    // line end; LineEnd writes one.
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
    void PrintList(const char* format, const ReportArg* args, size_t count);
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
    void PutChar(unsigned char byte)
    {
        if (byte == '\n') {
            PutByte('\r');
        }
        PutByte(byte);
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
