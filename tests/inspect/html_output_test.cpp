// The HTML page: self-contained, its data where its script reads it, and
// names that cannot break out of the page. Rendering is checked in a real
// browser by page_in_browser.sh.
#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "html_output.h"
#include "support/report_text.h"

namespace inspect {
namespace {

// Takes report text through reading, inspection with default options and the HTML writer, and
// returns the page. The name is only a label for the page: the text comes from the argument, so no
// such file has to exist.
std::string PageOf(const std::string& reportText, const char* name = "session.txt")
{
    const Report report = ReadReport(reportText);
    const Inspection inspection = Inspect(report, InspectOptions());
    OutputOptions options;
    options.ReportName = name;
    std::ostringstream out;
    WriteHtml(out, report, inspection, options);
    return out.str();
}

// Moves on by one character after each match, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t Occurrences(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// Cuts out the JSON between its opening tag and the next closing script tag. This relies on the
// writer never leaving a literal closing tag inside the data, which would cut it short. Without
// the element the result is empty, and parsing that throws, which fails the calling test.
std::string DataOf(const std::string& page)
{
    const std::string open = "<script type=\"application/json\" id=\"inspection-data\">";
    const size_t start = page.find(open);
    const size_t end = page.find("</script>", start);
    if (start == std::string::npos || end == std::string::npos) {
        return "";
    }
    return page.substr(start + open.size(), end - start - open.size());
}

TEST(HtmlOutput, LoadsNothing)
{
    const std::string page = PageOf(inspect_test::SessionReport());
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
    // Pieces of markup and CSS through which a page would fetch something; none may appear, not
    // even inside the script or the styles.
    for (const char* fetch : {"<link", "src=", "@import", "url(", "https:", "//fonts"}) {
        EXPECT_EQ(page.find(fetch), std::string::npos) << fetch;
    }
    // The only address is the SVG namespace, a name and no fetch.
    EXPECT_EQ(Occurrences(page, "http:"), Occurrences(page, "http://www.w3.org/2000/svg"));
    // The closing quote is part of the search, so a longer id that merely begins the same does not
    // count.
    for (const char* id : {"chart-period", "chart-share", "driver-charts", "script-errors", "inspection-data"}) {
        EXPECT_EQ(Occurrences(page, std::string("id=\"") + id + "\""), 1u) << id;
    }
}

TEST(HtmlOutput, ChartDataOfTheSession)
{
    const nlohmann::json data = nlohmann::json::parse(DataOf(PageOf(inspect_test::SessionReport())));
    // Starts are the running sum of the lengths, with the first period at 0: 1000 + 1000 + 1500
    // gives 3500 for the fourth. The last start plus its length, 5550 + 1250, is the 6800 checked
    // as the total.
    EXPECT_EQ(data["periods"]["us"], (nlohmann::json{1000.0, 1000.0, 1500.0, 1000.0, 1050.0, 1250.0}));
    EXPECT_EQ(data["periods"]["start"], (nlohmann::json{0.0, 1000.0, 2000.0, 3500.0, 4500.0, 5550.0}));
    // 1 late, 2 engine error.
    EXPECT_EQ(data["periods"]["flag"], (nlohmann::json{0, 0, 1, 0, 2, 1}));
    // Indices count from 0 and name the periods whose flag above is not 0.
    EXPECT_EQ(data["flagged"], (nlohmann::json{2, 4, 5}));
    EXPECT_EQ(data["periods"]["share"][2], 31.67);  // 475 of 1500 us
    EXPECT_EQ(data["totalUs"], 6800.0);
    // The median length, (1000 + 1050) / 2 = 1025 us, plus the default tolerance of 10 percent.
    // The period of 1050 us stays below it and is flagged for its engine error alone.
    EXPECT_EQ(data["thresholdUs"], 1127.5);
    // Stopped before the first edge, started at 3900 us, stopped again after
    // the last edge: running from there to the end.
    EXPECT_EQ(data["running"], (nlohmann::json{{3900.0, 6800.0}}));
    ASSERT_EQ(data["markers"].size(), 3u);
    EXPECT_EQ(data["markers"][0]["kind"], "start");
    EXPECT_EQ(data["markers"][1]["kind"], "error");
    // On the same time axis as the starts: 700 us into the fifth period, which begins at 4500 us.
    EXPECT_EQ(data["markers"][1]["t"], 5200.0);
    ASSERT_EQ(data["drivers"].size(), 4u);
    EXPECT_EQ(data["drivers"][0]["label"], "ISR ndis.sys");
    EXPECT_EQ(data["drivers"][0]["periods"], (nlohmann::json{0, 1, 2, 3, 4, 5}));
    // Runs parallel to the list of periods above: the 420 us belong to period index 2, where they
    // make up most of its 475 us of interrupts.
    EXPECT_EQ(data["drivers"][0]["us"], (nlohmann::json{20.0, 22.0, 420.0, 20.0, 25.0, 21.0}));
    EXPECT_EQ(data["drivers"][3]["periods"], (nlohmann::json{3}));
}

// Periods 1 and 2 hold no kernel event, and the trace begins inside period
// 3: the three are one grey band, 0 to 3000 us.
TEST(HtmlOutput, PeriodsWithoutKernelEventsAreABand)
{
    std::string body;
    for (int period = 1; period <= 4; ++period) {
        // Only the last two periods get a switch line. The first one comes 500 us into period 3,
        // so that period is covered in part and still belongs to the band.
        if (period >= 3) {
            body += "500us: CSWITCH: tid=0x0000 (SYSTEM) ran for 0 us, yielded to tid=0x0100\n";
        }
        // Edges are stamped 2000, 3000, 4000 and 5000, one period of 1000 us apart, while the page
        // counts from the start of the first period; hence a band from 0.
        body += "\n\t*** VEXO Period was 1000 ticks/1000 us/1.00 ms\n"
                "\t*** ISR time this period was 0 us (0 percent of period):\n"
                "\t*** DPC time this period was 0 us (0 percent of period):\n"
                "\nVEXO_BUFFER_EDGE @ time " + std::to_string(1000 + 1000 * period) + "\n0us: Threads running: \n";
    }
    const std::string page = PageOf(inspect_test::Crlf(inspect_test::Header() + body + inspect_test::Footer()));
    const nlohmann::json data = nlohmann::json::parse(DataOf(page));
    EXPECT_EQ(data["uncovered"], (nlohmann::json{{0.0, 3000.0}}));
    EXPECT_NE(page.find("no kernel events"), std::string::npos);
}

TEST(HtmlOutput, MarkupInNamesStaysText)
{
    // The driver's name closes the script element, opens another and holds an entity that is
    // already escaped; the thread's name is a tag.
    const std::string report = inspect_test::Crlf(
        inspect_test::Header() +
        "\n\t*** VEXO Period was 400 ticks/400 us/0.40 ms\n"
        "\t*** ISR time this period was 40 us (10 percent of period):\n"
        "\t\t ISR: </script><script>alert(1)</script>&amp;.sys -> 40 us\n"
        "\t*** DPC time this period was 0 us (0 percent of period):\n"
        "\n"
        "VEXO_BUFFER_EDGE @ time 1400\n"
        "0us: Threads running: tid=0001 (<i>)\n" +
        inspect_test::Footer());
    const std::string page = PageOf(report, "a<b>.txt");
    // The two script elements end where they should, and nowhere else.
    EXPECT_EQ(Occurrences(page, "</script>"), 2u);
    EXPECT_EQ(page.find("<script>alert"), std::string::npos);
    EXPECT_EQ(page.find("<i>"), std::string::npos);
    // The ampersand of the entity is escaped again, so that a browser shows the name letter for
    // letter as the report has it.
    EXPECT_NE(page.find("&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;&amp;amp;.sys"), std::string::npos);
    EXPECT_NE(page.find("<title>Kestov report a&lt;b&gt;.txt</title>"), std::string::npos);
    const nlohmann::json data = nlohmann::json::parse(DataOf(page));
    // Parsing gives back the exact name, so whatever keeps the closing tag out of the data block
    // does not alter the value.
    EXPECT_EQ(data["drivers"][0]["label"], "ISR </script><script>alert(1)</script>&amp;.sys");
}

TEST(HtmlOutput, EmptyFileStillHasItsCharts)
{
    // With no periods the page still carries its chart element and a data block that parses, and
    // names the problem in words.
    const std::string page = PageOf("");
    EXPECT_NE(page.find("id=\"chart-period\""), std::string::npos);
    EXPECT_NE(page.find("<section id=\"problems\">"), std::string::npos);
    EXPECT_NE(page.find("empty: no report in it"), std::string::npos);
    const nlohmann::json data = nlohmann::json::parse(DataOf(page));
    EXPECT_TRUE(data["periods"]["us"].empty());
    EXPECT_TRUE(data["drivers"].empty());
}

}  // namespace
}  // namespace inspect
