// Number-to-text conversions of the report, written straight into a caller's
// buffer: "C" locale digits, as printf gives them, without its parsing.
#pragma once

#include <cstddef>
#include <cstdint>

// Longest text any of these writes: the 20 digits of 2^64 - 1 and a sign, or
// the digits, point and decimals of a value FixedText takes.
constexpr size_t NumberTextCapacity = 24;

// Decimal digits of `value`; returns the end of the text.
char* DecimalText(char* at, uint64_t value);

// "%lld" of the 64 bits of `bits` read as a two's complement value: above
// 2^63 - 1 they are negative.
char* SignedBitsText(char* at, uint64_t bits);

// Lower-case hexadecimal digits, zero-padded to `width` (at most 8).
char* HexText(char* at, uint32_t value, int width);

// "%.Nf" for N of 0 to 2 when the value's digits fit 64 bits, as the C
// runtime rounds it (half to even on the exact binary value); null, leaving
// `at` untouched, for values it does not take (not finite, too large, other
// N), which need the general conversion.
char* FixedText(char* at, double value, int decimals);
