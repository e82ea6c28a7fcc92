// Narrow text to UTF-16. The only narrow encoding of this platform is
// UTF-8, so the ANSI code page is UTF-8 too.
#include "platform/posix/posix_platform.h"

#include <cstring>

namespace {

constexpr char16_t ReplacementCharacter = 0xFFFD;

// One step of decoding at bytes[i]: the bytes consumed, and either a code
// point or (valid false) one ill-formed stretch, which is the longest start
// of a well-formed sequence that breaks off there, or else one byte. Each
// stretch becomes one U+FFFD, as Unicode recommends.
struct Step {
    size_t Bytes;
    uint32_t CodePoint;
    bool Valid;
};

Step DecodeStep(const unsigned char* bytes, size_t length, size_t i)
{
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
        return {1, lead, true};
    }
    size_t extra = 0;
    unsigned char low = 0x80;   // the range of the second byte
    unsigned char high = 0xBF;
    uint32_t c = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        c = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        c = lead & 0x0Fu;
        if (lead == 0xE0) {
            low = 0xA0;  // no overlong forms
        } else if (lead == 0xED) {
            high = 0x9F;  // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        c = lead & 0x07u;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;  // nothing above U+10FFFF
        }
    } else {
        return {1, 0, false};
    }
    for (size_t k = 1; k <= extra; ++k) {
        if (i + k >= length) {
            return {k, 0, false};
        }
        const unsigned char next = bytes[i + k];
        const bool inRange = k == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
        if (!inRange) {
            return {k, 0, false};
        }
        c = (c << 6) | (next & 0x3Fu);
    }
    return {extra + 1, c, true};
}

}  // namespace

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar)
{
    if (CodePage != CP_UTF8 && CodePage != CP_ACP) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if ((dwFlags & ~MB_ERR_INVALID_CHARS) != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    if (lpMultiByteStr == nullptr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && lpWideCharStr == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // -1: up to and with the terminator, which becomes a unit of its own.
    const size_t length =
        cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    const bool strict = (dwFlags & MB_ERR_INVALID_CHARS) != 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
    const auto capacity = static_cast<size_t>(cchWideChar);

    size_t units = 0;
    const auto put = [&](char16_t unit) {
        if (capacity != 0 && units < capacity) {
            lpWideCharStr[units] = unit;
        }
        ++units;
    };
    for (size_t i = 0; i < length;) {
        const Step step = DecodeStep(bytes, length, i);
        i += step.Bytes;
        if (!step.Valid) {
            if (strict) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            put(ReplacementCharacter);
        } else if (step.CodePoint >= 0x10000) {
            const uint32_t offset = step.CodePoint - 0x10000;
            put(static_cast<char16_t>(0xD800 + (offset >> 10)));
            put(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
        } else {
            put(static_cast<char16_t>(step.CodePoint));
        }
    }
    if (capacity != 0 && units > capacity) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return static_cast<int>(units);
}
