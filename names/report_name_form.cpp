#include "names/report_name_form.h"

namespace {

constexpr char Hex[] = "0123456789abcdef";

// Whether `text` begins with `prefix` (both terminated or bounded by their
// own terminators).
bool StartsWith(const char* text, const char* prefix)
{
    for (; *prefix != 0; ++text, ++prefix) {
        if (*text != *prefix) {
            return false;
        }
    }
    return true;
}

}  // namespace

size_t FormReportName(const char* name, char (&form)[ReportNameFormBytes])
{
    // A copy first: the host may rename the thread meanwhile, and the form
    // is made of one text, not a mix that looked ahead into another.
    char bytes[ThreadNameBytes];
    size_t length = 0;
    while (length < ThreadNameBytes - 1 && name[length] != 0) {
        bytes[length] = name[length];
        ++length;
    }
    bytes[length] = 0;

    size_t used = 0;
    for (size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        const bool control = byte < 0x20 || byte == 0x7F;
        const bool closing = byte == ')' && (StartsWith(bytes + i + 1, ", tid=") || StartsWith(bytes + i + 1, " ran for "));
        if (control || closing) {
            form[used++] = '\\';
            form[used++] = 'x';
            form[used++] = Hex[byte >> 4];
            form[used++] = Hex[byte & 0x0F];
        } else {
            form[used++] = static_cast<char>(byte);
        }
    }
    form[used] = 0;
    return used;
}
