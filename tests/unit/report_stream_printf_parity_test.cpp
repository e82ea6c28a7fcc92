// The report stream's own number conversions against the C library's
// snprintf, on values chosen where conversions go wrong: exact halves (which
// round to even), values just either side of a half, negative values that
// round to zero, the edges of the 53-bit and 64-bit ranges, huge and tiny
// magnitudes, the signed and hexadecimal extremes, and every count of digits.
#include <gtest/gtest.h>

#include <cfloat>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "report_capture.h"

namespace {

std::vector<double> Doubles()
{
    std::vector<double> values = {
        0.0, -0.0, 0.5, 1.5, 2.5, 3.5, -0.5, -1.5, -2.5, 0.4999999999999999, 0.5000000000000001,
        0.125, 0.375, 0.625, -0.125, 0.005, 0.015, 0.025, 1.005, 2.675, 1.125, 1.135, 99.995, -0.004,
        -0.4, -0.6, 12.0, 1e15 + 0.5, 4503599627370495.5, 4503599627370496.5, 9007199254740991.0,
        9007199254740992.0, 9007199254740993.0, 1e17, 1.8446744073709552e19, 1e21, 1e300, DBL_MAX, -DBL_MAX,
        DBL_MIN, -DBL_MIN, 4.9406564584124654e-324, 1e-300, 3.3e-5, 0.0049999999999999999, 0.994999999999999,
        123456.785, 1152921504606846975.0 / 100, std::ldexp(1.0, 62), std::ldexp(1.0, 63), std::ldexp(1.0, 56) + 8,
        // Either side of 2^32, where the whole part stops fitting 32 bits.
        4294967295.0, 4294967295.5, 4294967295.4999995, 4294967294.5, 4294967296.0, 4294967296.5, 4294967297.5,
        2147483647.5, 2147483648.5, std::nan(""), HUGE_VAL, -HUGE_VAL,
    };
    // Quarters, eighths and hundredths of a span of integers: exact and
    // inexact halves at every digit.
    for (int k = -2000; k <= 2000; ++k) {
        values.push_back(k / 8.0);
        values.push_back(k / 200.0);
        values.push_back(k / 1000.0);
        values.push_back(k * 1234.5678);
    }
    // Tick conversions as the report makes them.
    for (unsigned ticks = 0; ticks < 3000; ticks += 7) {
        values.push_back(ticks / 10.0);
        values.push_back(ticks / 3.0);
        values.push_back(ticks / 2400.0 * 100);
    }
    // Every count of digits, where the number of places changes: a power of
    // ten, the halves either side of it and its neighbours.
    double power = 1;
    for (int digits = 0; digits <= 19; ++digits, power *= 10) {
        for (const double value : {power, power - 1, power - 0.5, power + 0.5, power / 100 - 0.005}) {
            values.push_back(value);
            values.push_back(-value);
        }
    }
    return values;
}

std::string Printed(const char* format, double value)
{
    char text[512];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

TEST(ReportStreamPrintfParity, FixedConversionsMatchSnprintf)
{
    for (const int decimals : {0, 2}) {
        const char* format = decimals == 0 ? "%.0f" : "%.02f";
        for (const double value : Doubles()) {
            ReportCapture capture;
            capture.Stream()->WriteFixed(value, decimals);
            ASSERT_EQ(capture.Text(), Printed(format, value)) << format << " of " << std::hexfloat << value;
        }
    }
}

TEST(ReportStreamPrintfParity, IntegerConversionsMatchSnprintf)
{
    std::vector<unsigned long> hexValues = {0, 0x7FFFFFFF, 0x80000000, 0xDEADBEEF, 0xFFFFFFFF};
    // Every count of places: 0x1, 0xF, 0x10, 0xFF, ... 0xFFFFFFF, 0x10000000.
    for (int places = 1; places <= 8; ++places) {
        hexValues.push_back(1ul << (4 * (places - 1)));
        hexValues.push_back((1ul << (4 * (places - 1))) * 0x10 - 1);
    }
    for (const unsigned long value : hexValues) {
        for (const int width : {0, 4, 8, 10}) {
            char format[16];
            std::snprintf(format, sizeof format, width == 0 ? "%%lx" : "%%0%dlx", width);
            ReportCapture capture;
            capture.Stream()->WriteHex(static_cast<uint32_t>(value), width);
            char text[32];
            std::snprintf(text, sizeof text, format, value);
            EXPECT_EQ(capture.Text(), text) << format << " of " << value;
        }
    }

    const int signed32[] = {0, 1, -1, 9, -10, INT_MAX, INT_MIN};
    for (const int value : signed32) {
        ReportCapture capture;
        capture.Stream()->WriteAsInt32(static_cast<uint32_t>(value));
        EXPECT_EQ(capture.Text(), std::to_string(value));
    }
    std::vector<long long> signed64 = {0, -1, 1000000000000LL, LLONG_MAX, LLONG_MIN, LLONG_MIN + 1};
    long long power = 1;
    for (int digits = 1; digits <= 18; ++digits) {
        power *= 10;
        for (const long long value : {power - 1, power, power + 1}) {
            signed64.push_back(value);
            signed64.push_back(-value);
        }
    }
    for (const long long value : signed64) {
        ReportCapture capture;
        capture.Stream()->WriteAsInt64(static_cast<uint64_t>(value));
        char text[32];
        std::snprintf(text, sizeof text, "%lld", value);
        EXPECT_EQ(capture.Text(), text) << "of " << value;
    }
}

}  // namespace
