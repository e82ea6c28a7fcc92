#include "analysis/report_stream.h"

#include <charconv>
#include <new>
#include <cstring>
#include <system_error>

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

void ReportStream::Write(const char* text)
{
    for (; *text != 0; ++text) {
        PutChar(static_cast<unsigned char>(*text));
    }
}

void ReportStream::WriteNarrow(const char* text)
{
    Write(text);
}

void ReportStream::WriteWide(const WCHAR* text)
{
    for (; *text != 0; ++text) {
        const auto unit = static_cast<uint32_t>(*text);
        PutChar(unit > 255 ? static_cast<unsigned char>('?') : static_cast<unsigned char>(unit));
    }
}

void ReportStream::WriteSigned(int64_t value)
{
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof(digits), value);
    Put(digits, static_cast<size_t>(result.ptr - digits));
}

void ReportStream::WriteHex(uint32_t value, int width)
{
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof(digits), value, 16);
    for (auto length = result.ptr - digits; length < width; ++length) {
        PutByte('0');
    }
    Put(digits, static_cast<size_t>(result.ptr - digits));
}

namespace {

// "%.Nf" for N of 0 to 2 without the general conversion: the double is
// m * 2^e exactly, so m * 10^N (below 2^60) shifted right by -e gives the
// digits, and the bits shifted out decide the rounding: half to even on the
// exact binary value, as the C runtime rounds. False when the value is not
// finite or too large for 64-bit digits; the caller then converts in full.
bool FixedDigits(double value, int decimals, bool& negative, uint64_t& digits)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    negative = (bits >> 63) != 0;
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    uint64_t mantissa = bits & ((1ull << 52) - 1);
    if (biased == 0x7FF || decimals < 0 || decimals > 2) {
        return false;
    }
    int exponent = biased == 0 ? -1074 : biased - 1075;
    if (biased != 0) {
        mantissa |= 1ull << 52;
    }
    const uint64_t scale = decimals == 0 ? 1 : (decimals == 1 ? 10 : 100);
    const uint64_t scaled = mantissa * scale;  // below 2^60
    if (exponent >= 0) {
        if (exponent > 3) {
            return false;
        }
        digits = scaled << exponent;  // below 2^63
        return true;
    }
    const int shift = -exponent;
    if (shift >= 64) {
        digits = 0;  // below half a unit of the last place: rounds to 0
        return true;
    }
    const uint64_t whole = scaled >> shift;
    const uint64_t rest = scaled & ((1ull << shift) - 1);
    const uint64_t half = 1ull << (shift - 1);
    digits = whole + ((rest > half || (rest == half && (whole & 1) != 0)) ? 1 : 0);
    return true;
}

}  // namespace

void ReportStream::WriteFixed(double value, int decimals)
{
    bool negative = false;
    uint64_t scaled = 0;
    if (FixedDigits(value, decimals, negative, scaled)) {
        char text[32];
        char* end = text + sizeof(text);
        char* at = end;
        for (int place = 0; place < decimals; ++place) {
            *--at = static_cast<char>('0' + scaled % 10);
            scaled /= 10;
        }
        if (decimals > 0) {
            *--at = '.';
        }
        do {
            *--at = static_cast<char>('0' + scaled % 10);
            scaled /= 10;
        } while (scaled != 0);
        if (negative) {
            *--at = '-';
        }
        Put(at, static_cast<size_t>(end - at));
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
