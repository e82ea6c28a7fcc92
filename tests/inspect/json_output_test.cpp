// The JSON for other tools: what it holds, and that it is valid JSON for any
// name a report may carry.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "json_output.h"
#include "support/report_text.h"

namespace inspect {
namespace {

using Json = nlohmann::json;

// Runs a report's text through reading, inspection and output, then parses the result back.
// Json::parse throws on malformed JSON or invalid UTF-8, so each test that calls this also checks
// that the output is valid JSON.
Json JsonOf(const std::string& reportText, const char* name = "session.txt")
{
    const Report report = ReadReport(reportText);
    const Inspection inspection = Inspect(report, InspectOptions());
    OutputOptions options;
    options.ReportName = name;
    std::ostringstream out;
    WriteJson(out, report, inspection, options);
    return Json::parse(out.str());
}

// Figures worked out in binary floating point come out without the noise
// of their last bits: no number carries more than 12 significant digits
// (the session's means, 565 / 6 us, would read 94.16666666666667).
TEST(JsonOutput, NumbersWithoutFloatNoise)
{
    const Report report = ReadReport(inspect_test::SessionReport());
    const Inspection inspection = Inspect(report, InspectOptions());
    std::ostringstream out;
    WriteJson(out, report, inspection, OutputOptions());
    // The raw text is searched, as parsing would turn the numbers into doubles and lose the digits
    // as written.
    const std::string text = out.str();
    // Needs a decimal point, so whole numbers go unchecked.
    const std::regex number("[0-9]+\\.[0-9]+");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), number); it != std::sregex_iterator(); ++it) {
        std::string digits = it->str();
        digits.erase(digits.find('.'), 1);
        // Leading zeros are not significant: 0.0125 becomes 00125, then 125, three digits. For 0.0
        // find_first_not_of returns npos and erase empties the string, which passes with 0 digits.
        digits.erase(0, digits.find_first_not_of('0'));
        EXPECT_LE(digits.size(), 12U) << "a number with float noise: " << it->str();
    }
}

TEST(JsonOutput, SessionReport)
{
    const Json json = JsonOf(inspect_test::SessionReport());
    EXPECT_EQ(json["report"]["lines"], 103);
    EXPECT_EQ(json["report"]["traceFiles"][1], "C:\\Temp\\KSV_private.etl");
    EXPECT_EQ(json["report"]["footer"]["zentEvents"], 13);
    EXPECT_EQ(json["report"]["orderMessages"], 1);
    EXPECT_EQ(json["problemCount"], 0);

    const Json& verdict = json["verdict"];
    EXPECT_EQ(verdict["periods"], 6);
    // The periods last 1000, 1000, 1500, 1000, 1050 and 1250 us. 1025 is midway between the two
    // middle lengths, 1000 and 1050, and 1127.5 is 1.1 times that, so 1500 and 1250 are the two
    // late ones.
    EXPECT_EQ(verdict["nominalUs"], 1025.0);
    EXPECT_EQ(verdict["lateThresholdUs"], 1127.5);
    EXPECT_EQ(verdict["late"], 2);
    EXPECT_EQ(verdict["engineErrors"], 1);
    // Three, not two: period 5 lasts only 1050 us but is listed for its engine error, which is why
    // late[1] below has late false.
    EXPECT_EQ(verdict["latePeriods"], 3);
    // Period numbers count from 1 but the arrays are indexed from 0: period 3 is
    // json["periods"][2].
    EXPECT_EQ(verdict["worst"]["period"], 3);
    EXPECT_EQ(verdict["worst"]["line"], 45);
    EXPECT_EQ(verdict["worst"]["endTick"], 135000);
    EXPECT_EQ(json["engineThread"]["tid"], 0x0a2c);
    EXPECT_EQ(json["engineThread"]["name"], "Mixer");
    EXPECT_EQ(json["engineThread"]["basis"], "named by the host");
    EXPECT_EQ(json["engineThread"]["edges"], 4);
    EXPECT_EQ(json["engineThread"]["switchedInLastAt"], 3);
    EXPECT_EQ(json["coverage"]["firstPeriod"], 1);
    EXPECT_EQ(json["coverage"]["lastPeriod"], 6);
    EXPECT_EQ(json["coverage"]["periodsWithoutKernelEvents"], 0);
    EXPECT_EQ(json["coverage"]["text"], "kernel events cover all 6 periods, 6.8 ms");
    EXPECT_EQ(json["periods"][1]["kernelEvents"], true);

    ASSERT_EQ(json["drivers"].size(), 4u);
    const Json& first = json["drivers"][0];
    EXPECT_EQ(first["kind"], "ISR");
    EXPECT_EQ(first["driver"], "ndis.sys");
    EXPECT_EQ(first["usualUs"], 22.0);
    EXPECT_EQ(first["lateAboveUsual"], 2);
    // ndis.sys took 420, 25 and 21 us in the listed periods 3, 5 and 6. Two are above the usual
    // 22: 420 - 22 = 398 and 25 - 22 = 3 make 401. Period 6 is below it and takes nothing off.
    EXPECT_EQ(first["lateExcessUs"], 401.0);
    EXPECT_EQ(first["maxPeriod"], 3);
    EXPECT_EQ(json["drivers"][3]["driver"], "storport.sys");

    const Json& late = json["latePeriods"];
    ASSERT_EQ(late.size(), 3u);
    EXPECT_EQ(late[0]["cause"], "interrupts");
    EXPECT_EQ(late[0]["causeId"], "interrupts");
    EXPECT_EQ(late[0]["kernelEvents"], true);
    // A field per cause: interrupts 475 - 88 us; Mixer's run of 1400 us,
    // 400 above its usual, is all interrupts; it waited less than usual.
    EXPECT_EQ(late[0]["causeUs"],
              (Json{{"interrupts", 387.0}, {"anotherThread", 0.0}, {"engineWork", 13.0}, {"engineWaited", 0.0},
                    {"wokenLate", 0.0}, {"waitedForThread", 0.0}, {"disk", 0.0}}));
    // 400 us above usual, less the 387 put down to interrupts, leaves the 13 of engineWork.
    EXPECT_EQ(late[0]["engine"]["runUs"], 1400.0);
    EXPECT_EQ(late[0]["engine"]["usualRunUs"], 1000.0);
    EXPECT_EQ(late[0]["threads"][0], (Json{{"tid", 0x0a2c}, {"name", "Mixer"}, {"us", 1400.0}, {"usualUs", 1500.0}}));
    // By the switch lines: Mixer switched out at 1400 us, nothing in.
    EXPECT_EQ(late[0]["runningAtEdge"], Json::array());
    EXPECT_EQ(late[1]["runningAtEdge"], (Json::array({{{"tid", 0x0a2c}, {"name", "Mixer"}}})));
    EXPECT_EQ(late[1]["period"], 5);
    EXPECT_EQ(late[1]["late"], false);
    EXPECT_EQ(late[1]["markers"][0], (Json{{"marker", "KSV_DIAG_EVENT_VEXO_ERROR"}, {"code", 5}, {"atUs", 700.0}}));
    EXPECT_EQ(late[1]["markers"][1]["code"], 9);
    EXPECT_EQ(late[2]["cause"], "another thread");
    EXPECT_EQ(late[2]["causeId"], "anotherThread");
    EXPECT_EQ(late[2]["culprit"], (Json{{"tid", 0x1234}, {"name", "Loader"}}));
    // Loader's usual is 0, so its whole run of 600 us counts.
    EXPECT_EQ(late[2]["causeUs"]["anotherThread"], 600.0);
    EXPECT_EQ(late[2]["threads"][0]["usualUs"], 0.0);

    ASSERT_EQ(json["periods"].size(), 6u);
    EXPECT_EQ(json["periods"][4]["engineError"], true);
    EXPECT_EQ(json["periods"][4]["deck"], "running");
    EXPECT_EQ(json["periods"][3]["deck"], "changed");
    EXPECT_EQ(json["periods"][2]["late"], true);
    EXPECT_EQ(json["periods"][5]["startUs"], 5550.0);

    EXPECT_EQ(json["markers"][0]["where"], "before first period");
    // The marker's line has no time prefix. Null keeps that apart from 0, the start of the first
    // period.
    EXPECT_TRUE(json["markers"][0]["timeUs"].is_null());
    EXPECT_EQ(json["markers"][5]["where"], "unfinished");
    EXPECT_EQ(json["deck"][0]["state"], "running");
}

TEST(JsonOutput, NamesOfAnyBytesAndProblems)
{
    // A report cut short, with a driver name holding quotes, a backslash
    // and a byte above 127 (the report's single-byte text is Latin-1).
    const std::string report = inspect_test::Crlf(
        inspect_test::Header() +
        "\n\t*** VEXO Period was 400 ticks/400 us/0.40 ms\n"
        "\t*** ISR time this period was 40 us (10 percent of period):\n"
        "\t\t ISR: \"q\\uote\xe9\".sys -> 40 us\n"
        "\t*** DPC time this period was 0 us (0 percent of period):\n"
        "\n"
        "VEXO_BUFFER_EDGE @ time 1400\n"
        "0us: Threads running: \n");
    const Json json = JsonOf(report, "cut.txt");
    EXPECT_EQ(json["drivers"][0]["driver"], "\"q\\uote\xc3\xa9\".sys");
    EXPECT_EQ(json["problemCount"], 1);
    EXPECT_EQ(json["problems"][0],
              (Json{{"line", 16}, {"message", "the report is cut short: no footer after the last line"}}));
    EXPECT_EQ(json["report"]["cutShort"], true);
    EXPECT_TRUE(json["report"]["footer"].is_null());
    EXPECT_TRUE(json["latePeriods"].empty());
}

TEST(JsonOutput, EmptyFile)
{
    const Json json = JsonOf("");
    EXPECT_EQ(json["verdict"]["periods"], 0);
    // The field must be there and hold null: json is const, and operator[] on a const object
    // requires the key to exist.
    EXPECT_TRUE(json["verdict"]["worst"].is_null());
    EXPECT_TRUE(json["verdict"]["ticksPerUs"].is_null());
    EXPECT_TRUE(json["engineThread"].is_null());
    EXPECT_EQ(json["problems"][0]["line"], 1);
}

}  // namespace
}  // namespace inspect
