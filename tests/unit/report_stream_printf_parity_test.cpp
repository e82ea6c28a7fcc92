// The report stream's own number conversions against the C library's
// snprintf, on values chosen where conversions go wrong: exact halves (which
// round to even), values just either side of a half, negative values that
// round to zero, the edges of the 53-bit and 64-bit ranges, huge and tiny
// magnitudes, and the signed and hexadecimal extremes.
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
    for (const char* format : {"%.0f", "%.02f"}) {
        for (const double value : Doubles()) {
            ReportCapture capture;
            capture.Stream()->Print(format, value);
            ASSERT_EQ(capture.Text(), Printed(format, value)) << format << " of " << std::hexfloat << value;
        }
    }
}

TEST(ReportStreamPrintfParity, IntegerConversionsMatchSnprintf)
{
    const unsigned long hexValues[] = {0, 1, 0xF, 0x10, 0xFFF, 0x1000, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000,
                                       0xDEADBEEF, 0xFFFFFFFF};
    for (const unsigned long value : hexValues) {
        for (const char* format : {"%04lx", "%08lx", "%lx"}) {
            ReportCapture capture;
            capture.Stream()->Print(format, value);
            char text[32];
            std::snprintf(text, sizeof text, format, value);
            EXPECT_EQ(capture.Text(), text) << format << " of " << value;
        }
    }
    const int signed32[] = {0, 1, -1, 9, -10, INT_MAX, INT_MIN};
    for (const int value : signed32) {
        ReportCapture capture;
        capture.Stream()->Print("%d", value);
        EXPECT_EQ(capture.Text(), std::to_string(value));
    }
    const long long signed64[] = {0, -1, 1000000000000LL, LLONG_MAX, LLONG_MIN, LLONG_MIN + 1};
    for (const long long value : signed64) {
        ReportCapture capture;
        capture.Stream()->Print("%I64d", value);
        char text[32];
        std::snprintf(text, sizeof text, "%lld", value);
        EXPECT_EQ(capture.Text(), text);
    }
}

}  // namespace
