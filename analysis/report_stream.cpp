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
    for (const char* p = digits; p != result.ptr; ++p) {
        PutByte(static_cast<unsigned char>(*p));
    }
}

void ReportStream::WriteHex(uint32_t value, int width)
{
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof(digits), value, 16);
    for (auto length = result.ptr - digits; length < width; ++length) {
        PutByte('0');
    }
    for (const char* p = digits; p != result.ptr; ++p) {
        PutByte(static_cast<unsigned char>(*p));
    }
}

void ReportStream::WriteFixed(double value, int decimals)
{
    // Correctly rounded, as the C runtime's "%.Nf" is; a double prints in at
    // most 309 digits before the point.
    char digits[352];
    const auto result =
        std::to_chars(digits, digits + sizeof(digits), value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) {
        return;
    }
    for (const char* p = digits; p != result.ptr; ++p) {
        PutByte(static_cast<unsigned char>(*p));
    }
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
            PutChar(static_cast<unsigned char>(*p));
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
