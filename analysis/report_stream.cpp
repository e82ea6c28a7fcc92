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
    if (File == nullptr || fwrite(Buffer, 1, Used, File) != Used) {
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

void ReportStream::Write(const char* text)
{
    WriteUnits(text);
}

void ReportStream::WriteNarrow(const char* text)
{
    WriteUnits(text);
}

void ReportStream::WriteWide(const WCHAR* text)
{
    WriteUnits(text);
}

void ReportStream::WriteSigned(int64_t value)
{
    Commit(SignedText(Room(NumberTextCapacity), value));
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

namespace {

int32_t AsInt32(const ReportArg& arg)
{
    return static_cast<int32_t>(static_cast<uint32_t>(arg.kind == ReportArg::Signed ? static_cast<uint64_t>(arg.s)
                                                                                    : arg.u));
}

int64_t AsInt64(const ReportArg& arg)
{
    return arg.kind == ReportArg::Signed ? arg.s : static_cast<int64_t>(arg.u);
}

}  // namespace

void ReportStream::PrintList(const char* format, const ReportArg* args, size_t count)
{
    size_t next = 0;
    auto take = [&](ReportArg::Kind a, ReportArg::Kind b) -> const ReportArg* {
        if (next >= count) {
            return nullptr;
        }
        const ReportArg* arg = &args[next++];
        return (arg->kind == a || arg->kind == b) ? arg : nullptr;
    };
    for (const char* p = format; *p != 0; ++p) {
        if (*p != '%') {
            // A run of plain text in one copy; a line end as CR LF.
            const char* run = p;
            while (*p != 0 && *p != '%' && *p != '\n') {
                ++p;
            }
            Put(run, static_cast<size_t>(p - run));
            if (*p != '\n') {
                --p;  // at the '%' or the end: the loop steps onto it
                continue;
            }
            PutChar('\n');
            continue;
        }
        ++p;
        if (*p == '%') {
            PutByte('%');
            continue;
        }
        int width = 0;
        bool precision = false;
        int decimals = 0;
        if (*p == '.') {
            precision = true;
            ++p;
            while (*p >= '0' && *p <= '9') {
                decimals = decimals * 10 + (*p++ - '0');
            }
        } else {
            while (*p >= '0' && *p <= '9') {
                width = width * 10 + (*p++ - '0');
            }
        }
        if (p[0] == 'I' && p[1] == '6' && p[2] == '4' && p[3] == 'd') {
            p += 3;
            if (const ReportArg* arg = take(ReportArg::Signed, ReportArg::Unsigned)) {
                WriteSigned(AsInt64(*arg));
            }
            continue;
        }
        if (*p == 'l') {
            ++p;
        }
        switch (*p) {
        case 'd':
            if (const ReportArg* arg = take(ReportArg::Signed, ReportArg::Unsigned)) {
                WriteSigned(AsInt32(*arg));
            }
            break;
        case 'x':
            if (const ReportArg* arg = take(ReportArg::Signed, ReportArg::Unsigned)) {
                WriteHex(static_cast<uint32_t>(AsInt32(*arg)), width);
            }
            break;
        case 'f':
            if (const ReportArg* arg = take(ReportArg::Real, ReportArg::Real)) {
                WriteFixed(arg->d, precision ? decimals : 6);
            }
            break;
        case 's':
            if (const ReportArg* arg = take(ReportArg::Wide, ReportArg::Wide)) {
                WriteWide(arg->wide != nullptr ? arg->wide : KSV_W("(null)"));
            }
            break;
        case 'S':
            if (const ReportArg* arg = take(ReportArg::Narrow, ReportArg::Narrow)) {
                WriteNarrow(arg->narrow != nullptr ? arg->narrow : "(null)");
            }
            break;
        default:
            // Not a conversion the report uses: written as it stands.
            PutByte('%');
            if (*p == 0) {
                return;
            }
            PutChar(static_cast<unsigned char>(*p));
            break;
        }
    }
}
