#include "analysis/report_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "report_capture.h"

namespace {

struct FormatCase {
    const char* name;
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
        FormatCase{"LineEndsBecomeCrLf", [](ReportStream& s) { s.Write("a\nb\n\n"); },
                   "a\r\nb\r\n\r\n"},
        FormatCase{"UnsignedThroughPercentDIsSigned",
                   [](ReportStream& s) { s.Print("%d %d", 0xFFFFFFFFu, 7u); }, "-1 7"},
        FormatCase{"SixtyFourBitSigned",
                   [](ReportStream& s) { s.Print("%I64d|%I64d", 0x8000000000000000ull, -5ll); },
                   "-9223372036854775808|-5"},
        FormatCase{"HexPaddedAndWider",
                   [](ReportStream& s) { s.Print("%04lx %04lx %08lx %lx", 0x0A2Cu, 0x12345u, 0xBEEFu, 0u); },
                   "0a2c 12345 0000beef 0"},
        FormatCase{"FixedRoundsLikePrintf",
                   [](ReportStream& s) { s.Print("%.0f %.0f %.0f %.0f %.02f", 1.5, 2.5, 0.49999, 12.0, 0.25); },
                   "2 2 0 12 0.25"},
        FormatCase{"HugeDoubleWhole",
                   [](ReportStream& s) { s.Print("%.0f", 18446744073709551615.0); },
                   "18446744073709551616"},
        FormatCase{"WideAbove255IsQuestionMark",
                   [](ReportStream& s) {
                       const WCHAR text[] = {KSV_W('a'), 0xE9, 0x263A, KSV_W('\n'), 0};
                       s.Print("[%s]", text);
                   },
                   "[a\xE9?\r\n]"},
        FormatCase{"NarrowBytesUnchanged",
                   [](ReportStream& s) { s.Print("(%S)", "Mix\xC3\xA9r"); }, "(Mix\xC3\xA9r)"},
        FormatCase{"PercentSign", [](ReportStream& s) { s.Print("100%% of %d", 3); },
                   "100% of 3"}),
    [](const ::testing::TestParamInfo<FormatCase>& c) { return std::string(c.param.name); });

TEST(ReportStream, LargeOutputSurvivesBufferDrains)
{
    ReportCapture capture;
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        capture.Stream()->Print("line %d\n", i);
        expected += "line " + std::to_string(i) + "\r\n";
    }
    EXPECT_EQ(capture.Text(), expected);
}

}  // namespace
