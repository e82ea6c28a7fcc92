// MultiByteToWideChar: UTF-8 (and the ANSI code page, which is UTF-8 here)
// to UTF-16, with Windows' rules for sizes and malformed input.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace {

// The replacement character, a single UTF-16 unit. Counting these units in an expected text counts
// the ill-formed stretches.
constexpr char16_t Bad = 0xFFFD;

// Shared by the lenient and the strict test. `WellFormed` matters to the strict one alone, where
// it decides between the same text and a refusal. `Bytes` is a std::string so that its length can
// include a NUL.
struct ConversionCase {
    const char* Name;
    std::string Bytes;
    std::u16string Expected;
    bool WellFormed;
};

// Each ill-formed stretch becomes one U+FFFD: the longest start of a
// well-formed sequence, else a single byte.
const ConversionCase ConversionCases[] = {
    {"ASCII", "abc", u"abc", true},
    {"two bytes", "\xC3\xA9", u"\u00E9", true},
    {"three bytes", "\xE2\x82\xAC", u"\u20AC", true},
    {"four bytes: a surrogate pair", "\xF0\x9D\x84\x9E", u"\xD834\xDD1E", true},
    {"the last code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF", true},
    {"a NUL inside the counted bytes", std::string("a\0b", 3), std::u16string(u"a\0b", 3), true},
    {"a lone continuation byte", "a\x80z", {u'a', Bad, u'z'}, false},
    {"a cut-off three-byte sequence", "\xE2\x82z", {Bad, u'z'}, false},
    {"a cut-off four-byte sequence at the end", "a\xF0\x9D\x84", {u'a', Bad}, false},
    {"an overlong two-byte form", "\xC0\xAF", {Bad, Bad}, false},
    {"an overlong three-byte form", "\xE0\x80\xAF", {Bad, Bad, Bad}, false},
    {"an encoded surrogate", "\xED\xA0\x80", {Bad, Bad, Bad}, false},
    {"above U+10FFFF", "\xF4\x90\x80\x80", {Bad, Bad, Bad, Bad}, false},
    {"a byte that never occurs", "\xF5z", {Bad, u'z'}, false},
    {"a lead byte before a new lead", "\xC3\xE2\x82\xAC", {Bad, u'\u20AC'}, false},
};

// Converts in two calls, as callers of the Windows function do: the first, without a buffer, asks
// for the size, the second fills a buffer of just that size. `out` takes its length from the first
// call and the result comes from the second, so a test that checks both finds out when they
// disagree.
int Convert(UINT codePage, DWORD flags, const std::string& bytes, std::u16string& out)
{
    const int size = static_cast<int>(bytes.size());
    const int needed = MultiByteToWideChar(codePage, flags, bytes.data(), size, nullptr, 0);
    // Filled with '#', so a unit the second call fails to write spoils the comparison.
    out.assign(static_cast<size_t>(needed > 0 ? needed : 0), u'#');
    // Returns before any further call, so GetLastError still belongs to the sizing call; `out` is
    // empty.
    if (needed <= 0) {
        return needed;
    }
    return MultiByteToWideChar(codePage, flags, bytes.data(), size, &out[0], needed);
}

}  // namespace

TEST(MultiByteToWideChar, ConvertsAndReplacesMalformedBytes)
{
    for (const ConversionCase& c : ConversionCases) {
        for (UINT codePage : {CP_UTF8, CP_ACP}) {
            SCOPED_TRACE(std::string(c.Name) + (codePage == CP_ACP ? " (CP_ACP)" : ""));
            std::u16string out;
            EXPECT_EQ(Convert(codePage, 0, c.Bytes, out), static_cast<int>(c.Expected.size()));
            EXPECT_EQ(out, c.Expected);
        }
    }
}

TEST(MultiByteToWideChar, StrictModeRefusesMalformedInput)
{
    for (const ConversionCase& c : ConversionCases) {
        SCOPED_TRACE(c.Name);
        std::u16string out;
        // Cleared first, so that an error left by an earlier row can't satisfy the check below.
        SetLastError(0);
        const int units = Convert(CP_UTF8, MB_ERR_INVALID_CHARS, c.Bytes, out);
        if (c.WellFormed) {
            EXPECT_EQ(units, static_cast<int>(c.Expected.size()));
            EXPECT_EQ(out, c.Expected);
        } else {
            // One bad stretch refuses the whole input: "a\x80z" gives 0 units, not the two good
            // letters. The refusal already comes from the sizing call.
            EXPECT_EQ(units, 0);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
        }
    }
}

TEST(MultiByteToWideChar, SizesFollowWindows)
{
    WCHAR buffer[8];
    // -1: the terminator is converted and counted.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    // Exactly enough room: three letters and the terminator.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, buffer, 4), 4);
    // The counted constructor keeps the NUL in the comparison, and the fifth unit must still be
    // '#'.
    EXPECT_EQ(std::u16string(buffer, 5), std::u16string(u"abc\0#", 5));

    // A counted length converts exactly those bytes, no terminator.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    // Room for eight units, but only "abc" may be written; the fourth unit stays '#'.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abcdef", 3, buffer, 8), 3);
    EXPECT_EQ(std::u16string(buffer, 4), u"abc#");

    // Too small, by the terminator or by half a surrogate pair.
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, buffer, 3), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    SetLastError(0);
    // The four bytes become two units. With room for one, the call must fail rather than report
    // half a pair as a success.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xF0\x9D\x84\x9E", 4, buffer, 1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(MultiByteToWideChar, RefusesBadArguments)
{
    WCHAR buffer[8];
    struct Case {
        const char* Name;
        UINT CodePage;
        DWORD Flags;
        const char* Text;
        int Bytes;
        WCHAR* Out;
        int Units;
        DWORD Error;
    };
    // Each row spoils one argument of a call that would otherwise succeed: "abc" with its
    // terminator needs 4 units and the buffer has 8. A null buffer is refused here because the
    // capacity is 8; with a capacity of 0 it is the size query used above.
    const Case cases[] = {
        {"no bytes", CP_UTF8, 0, "abc", 0, buffer, 8, ERROR_INVALID_PARAMETER},
        {"no text", CP_UTF8, 0, nullptr, -1, buffer, 8, ERROR_INVALID_PARAMETER},
        {"a length below -1", CP_UTF8, 0, "abc", -2, buffer, 8, ERROR_INVALID_PARAMETER},
        {"a negative capacity", CP_UTF8, 0, "abc", -1, buffer, -1, ERROR_INVALID_PARAMETER},
        {"a capacity without a buffer", CP_UTF8, 0, "abc", -1, nullptr, 8, ERROR_INVALID_PARAMETER},
        {"a code page other than UTF-8", 1252, 0, "abc", -1, buffer, 8, ERROR_INVALID_PARAMETER},
        {"a flag UTF-8 does not take (MB_PRECOMPOSED)", CP_UTF8, 0x1, "abc", -1, buffer, 8, ERROR_INVALID_FLAGS},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(c.CodePage, c.Flags, c.Text, c.Bytes, c.Out, c.Units), 0) << c.Name;
        EXPECT_EQ(GetLastError(), c.Error) << c.Name;
    }
}
