// The few wide-string helpers the system needs. WCHAR is 16 bits on every
// platform, so the C runtime's wchar_t functions are not used.
#pragma once

#include <cstddef>

inline size_t WideLength(const WCHAR* text)
{
    size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

// Copies `text` with its terminator into `target` of `capacity` units.
// Returns false, leaving `target` unchanged, when it does not fit.
inline bool WideCopy(WCHAR* target, size_t capacity, const WCHAR* text)
{
    const size_t length = WideLength(text);
    if (length + 1 > capacity) {
        return false;
    }
    for (size_t i = 0; i <= length; ++i) {
        target[i] = text[i];
    }
    return true;
}

// Appends `text` to the terminated string in `target`; false, leaving
// `target` unchanged, when the result would not fit in `capacity` units.
inline bool WideAppend(WCHAR* target, size_t capacity, const WCHAR* text)
{
    const size_t used = WideLength(target);
    if (used >= capacity) {
        return false;
    }
    return WideCopy(target + used, capacity - used, text);
}

// Appends ASCII text, unit for byte; false when it does not fit.
inline bool WideAppendAscii(WCHAR* target, size_t capacity, const char* text)
{
    size_t used = WideLength(target);
    size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    if (used + length + 1 > capacity) {
        return false;
    }
    for (size_t i = 0; i <= length; ++i) {
        target[used + i] = static_cast<WCHAR>(static_cast<unsigned char>(text[i]));
    }
    return true;
}

inline bool WideEqual(const WCHAR* a, const WCHAR* b)
{
    size_t i = 0;
    for (; a[i] != 0 && a[i] == b[i]; ++i) {
    }
    return a[i] == b[i];
}
