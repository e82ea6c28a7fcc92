#include "analysis/report_number_text.h"

#include <cmath>
#include <cstring>

namespace {

// "00" to "99": two digits per division.
constexpr char DigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

int DecimalDigitCount(uint64_t value)
{
    // The report's figures are mostly short: counting up is quickest.
    int count = 1;
    for (uint64_t bound = 10; count < 20 && value >= bound; bound *= 10) {
        ++count;
    }
    return count;
}

// Writes the digits of `value` right-aligned to end just before `end`.
void DigitsBackwards(char* end, uint64_t value)
{
    while (value >= 100) {
        const auto pair = static_cast<unsigned>(value % 100);
        value /= 100;
        end -= 2;
        std::memcpy(end, DigitPairs + 2 * pair, 2);
    }
    if (value >= 10) {
        std::memcpy(end - 2, DigitPairs + 2 * value, 2);
    } else {
        end[-1] = static_cast<char>('0' + value);
    }
}

// The double is m * 2^e exactly, so m * 10^N (below 2^60) shifted right by -e
// gives the digits, and the bits shifted out decide the rounding: half to
// even on the exact binary value. False when the value is not finite or its
// digits do not fit 64 bits.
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
    const int exponent = biased == 0 ? -1074 : biased - 1075;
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

char* DecimalText(char* at, uint64_t value)
{
    char* end = at + DecimalDigitCount(value);
    DigitsBackwards(end, value);
    return end;
}

char* SignedBitsText(char* at, uint64_t bits)
{
    if ((bits >> 63) != 0) {
        *at++ = '-';
        // The magnitude in unsigned arithmetic, so that -2^63 has one.
        return DecimalText(at, 0 - bits);
    }
    return DecimalText(at, bits);
}

char* HexText(char* at, uint32_t value, int width)
{
    int count = 1;
    while (count < 8 && (value >> (4 * count)) != 0) {
        ++count;
    }
    if (count < width) {
        count = width;
    }
    char* end = at + count;
    for (char* p = end; p != at; value >>= 4) {
        *--p = "0123456789abcdef"[value & 0xF];
    }
    return end;
}

char* FixedText(char* at, double value, int decimals)
{
    if (decimals == 0 && !std::signbit(value) && value < 4294967296.0) {
        // The report's usual figure: a whole part that the hardware truncates
        // exactly, and a fraction, also exact, that decides the rounding.
        uint64_t whole = static_cast<uint32_t>(value);
        const double fraction = value - static_cast<double>(whole);
        whole += (fraction > 0.5 || (fraction == 0.5 && (whole & 1) != 0)) ? 1 : 0;
        return DecimalText(at, whole);
    }
    bool negative = false;
    uint64_t scaled = 0;
    if (!FixedDigits(value, decimals, negative, scaled)) {
        return nullptr;
    }
    if (negative) {
        *at++ = '-';  // "-0" too, as printf writes a negative zero
    }
    if (decimals == 0) {
        return DecimalText(at, scaled);
    }
    const uint64_t scale = decimals == 1 ? 10 : 100;
    at = DecimalText(at, scaled / scale);
    *at++ = '.';
    char* end = at + decimals;
    uint64_t fraction = scaled % scale;
    for (char* p = end; p != at; fraction /= 10) {
        *--p = static_cast<char>('0' + fraction % 10);
    }
    return end;
}
