/*
 * Drives a real ReportStream over a temporary file and compares the bytes that reach the file with
 * expected text written by hand. A table row pairs a name with a function that writes to the
 * stream; the parameterised test gives the row a fresh ReportCapture, runs the function and reads
 * the file back through Text(), which flushes first. A separate test writes a long run of lines,
 * to catch output lost, repeated or reordered on its way to the file.
 */
#include "analysis/report_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "report_capture.h"

namespace {

struct FormatCase {
    // Becomes the end of the test's name, so it must be unique in the table and hold just letters
    // and digits.
    const char* name;
    // A plain function pointer, so the lambdas in the table can capture nothing.
    void (*write)(ReportStream&);
    std::string expected;
};

class ReportStreamFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ReportStreamFormat, WritesTheBytesOfTheConversion)
{
    ReportCapture capture;
    GetParam().write(*capture.Stream());
    EXPECT_EQ(capture.Text(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Conversions, ReportStreamFormat,
    ::testing::Values(
        FormatCase{"LineEndsBecomeCrLf", [](ReportStream& s) { s.WriteNarrow("a\nb\n\n"); },
                   "a\r\nb\r\n\r\n"},
        FormatCase{"UnsignedThroughPercentDIsSigned",
                   [](ReportStream& s) {
                       // The argument is a raw bit pattern: 0xFFFFFFFF read as two's complement is
                       // -1.
                       s.WriteAsInt32(0xFFFFFFFFu);
                       s.WriteText(" ");
                       s.WriteAsInt32(7u);
                   },
                   "-1 7"},
        // Either side of each sign change, worked out by hand.
        FormatCase{"SignedEdges",
                   [](ReportStream& s) {
                       for (const uint32_t value : {0u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u}) {
                           s.WriteAsInt32(value);
                           s.WriteText(" ");
                       }
                       // The last value sets bit 31 but not bit 63, so here it stays positive,
                       // while WriteAsInt32 turns the same pattern negative.
                       for (const uint64_t value : {0x7FFFFFFFFFFFFFFFull, 0x8000000000000001ull, 0xFFFFFFFFFFFFFFFFull,
                                                    0x80000000ull}) {
                           // The space now comes before the number, which puts two spaces where
                           // the loops meet.
                           s.WriteText(" ");
                           s.WriteAsInt64(value);
                       }
                   },
                   "0 2147483647 -2147483648 -2147483647 "
                   " 9223372036854775807 -9223372036854775807 -1 2147483648"},
        FormatCase{"SixtyFourBitSigned",
                   [](ReportStream& s) {
                       // Its magnitude, 2^63, is one above the largest int64_t, so negating it as
                       // a signed number would overflow.
                       s.WriteAsInt64(0x8000000000000000ull);
                       s.WriteText("|");
                       s.WriteAsInt64(static_cast<uint64_t>(-5ll));
                   },
                   "-9223372036854775808|-5"},
        FormatCase{"HexPaddedAndWider",
                   [](ReportStream& s) {
                       s.WriteHex(0x0A2Cu, 4);
                       s.WriteText(" ");
                       // The width is a minimum: five digits are written whole, not cut to four.
                       s.WriteHex(0x12345u, 4);
                       s.WriteText(" ");
                       s.WriteHex(0xBEEFu, 8);
                       s.WriteText(" ");
                       s.WriteHex(0u, 0);
                   },
                   "0a2c 12345 0000beef 0"},
        FormatCase{"FixedRoundsLikePrintf",
                   [](ReportStream& s) {
                       // 1.5 and 2.5 are exact ties and both go to the even 2.
                       for (const double value : {1.5, 2.5, 0.49999, 12.0}) {
                           s.WriteFixed(value, 0);
                           s.WriteText(" ");
                       }
                       s.WriteFixed(0.25, 2);
                   },
                   "2 2 0 12 0.25"},
        FormatCase{"HugeDoubleWhole",
                   [](ReportStream& s) { s.WriteFixed(18446744073709551615.0, 0); },
                   "18446744073709551616"},
        FormatCase{"WideAbove255IsQuestionMark",
                   [](ReportStream& s) {
                       // 0xE9 fits one byte and goes out as that byte, not as UTF-8.
                       const WCHAR text[] = {KSV_W('a'), 0xE9, 0x263A, KSV_W('\n'), 0};
                       s.WriteText("[");
                       s.WriteWide(text);
                       s.WriteText("]");
                   },
                   "[a\xE9?\r\n]"},
        FormatCase{"NarrowBytesUnchanged",
                   [](ReportStream& s) {
                       s.WriteText("(");
                       s.WriteNarrow("Mix\xC3\xA9r");
                       s.WriteText(")");
                   },
                   "(Mix\xC3\xA9r)"}),
    [](const ::testing::TestParamInfo<FormatCase>& c) { return std::string(c.param.name); });

TEST(ReportStream, LargeOutputSurvivesBufferDrains)
{
    ReportCapture capture;
    std::string expected;
    // The lines come to 228,890 bytes: 7 fixed bytes in each and 88,890 digits.
    for (int i = 0; i < 20000; ++i) {
        capture.Stream()->WriteText("line ");
        capture.Stream()->WriteAsInt32(static_cast<uint32_t>(i));
        capture.Stream()->LineEnd();
        expected += "line " + std::to_string(i) + "\r\n";
    }
    EXPECT_EQ(capture.Text(), expected);
}

}  // namespace
