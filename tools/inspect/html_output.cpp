/*
 * Writes the inspection as a single HTML page. The tables are written as finished markup by one
 * function per section, while the chart sections are empty elements with ids, for which ChartData
 * collects the numbers as JSON at the end of the page. Text from the report passes through Escape
 * on its way into markup and through ScriptSafe on its way into the script element. WriteHtml
 * calls the sections in reading order, and each section closes the elements it opens, also when it
 * returns early.
 */
#include "html_output.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "blame.h"
#include "headline.h"
#include "html_page.h"
#include "period_markers.h"
#include "verdict_text.h"

namespace inspect {

namespace {

using Json = nlohmann::ordered_json;

// Works on single characters in one pass, so the "&" of an entity it has just added is not escaped
// again. Quotes are covered as well, which makes the result fit for quoted attribute values. Bytes
// outside these five characters, UTF-8 sequences included, pass through unchanged. Text must go
// through here once: a second pass would show the entities themselves to the reader.
std::string Escape(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
            break;
        }
    }
    return escaped;
}

// Rounded for the page's data: the charts need no more.
double Round(double value, double step)
{
    // Nearest multiple of `step`, which must not be 0: 1234.56 with step 0.1 becomes 12346 steps,
    // about 1234.6. The product is still a binary fraction, so it may differ from the decimal
    // value in its last digits.
    return std::round(value / step) * step;
}

// JSON inside <script>: "<" never appears raw, so no "</script>" or "<!--"
// in a driver's name can end the element. Outside strings JSON has no "<".
std::string ScriptSafe(const std::string& json)
{
    // The replacements are JSON string escapes, so a JSON parser gives back the original
    // characters. HTML entities would not do here, because a browser does not decode them inside a
    // script element. This has to run on the finished dump: escaping the strings beforehand would
    // make the dump double the backslashes.
    std::string safe;
    safe.reserve(json.size());
    for (const char c : json) {
        if (c == '<') {
            safe += "\\u003c";
        } else if (c == '>') {
            safe += "\\u003e";
        } else if (c == '&') {
            safe += "\\u0026";
        } else {
            safe += c;
        }
    }
    return safe;
}

// Escapes the text itself, so callers pass it raw. `number` selects the class used for numeric
// columns.
std::string Cell(const std::string& text, bool number = false)
{
    return std::string(number ? "<td class=\"num\">" : "<td>") + Escape(text) + "</td>";
}

// Unlike Cell, this copies the column names as markup, which is why a caller writes
// "Late&gt;usual" with the entity. Names must therefore be literals from the code, not text from a
// report.
std::string Header(const std::vector<std::pair<const char*, bool>>& columns)
{
    std::string row = "<tr>";
    for (const auto& column : columns) {
        row += std::string(column.second ? "<th class=\"num\">" : "<th>") + column.first + "</th>";
    }
    return row + "</tr>\n";
}

// The deck's running spans on the time axis, from its start and stop markers.
Json RunningSpans(const Report& report, double totalUs)
{
    // An array of [from, to] pairs in microseconds. The state before the first deck marker is
    // inferred from that marker: if it is a stop, the deck must have been running since time 0.
    // With a stop at 5000, a start at 8000 and a total of 10000, the result is [0, 5000] and
    // [8000, 10000]. Without deck markers the array stays empty.
    Json spans = Json::array();
    bool running = false;
    for (const Marker& marker : report.Markers) {
        if (marker.Kind == MarkerKind::DeckStart || marker.Kind == MarkerKind::DeckStop) {
            running = marker.Kind == MarkerKind::DeckStop;  // the state before the first marker
            break;
        }
    }
    double from = 0;
    for (const Marker& marker : report.Markers) {
        if (marker.Kind != MarkerKind::DeckStart && marker.Kind != MarkerKind::DeckStop) {
            continue;
        }
        // A marker from before the first period, or one without a time, is moved to the start of
        // the axis. It still changes the running state, so a deck started before the first edge
        // gets a span from 0.
        const double at = marker.Where == Placement::BeforeFirstPeriod || !marker.HasTime ? 0 : marker.TimeUs;
        // A start while already running, or a stop while stopped, matches neither branch, so a
        // repeated marker does not move the beginning of an open span.
        if (marker.Kind == MarkerKind::DeckStart && !running) {
            running = true;
            from = at;
        } else if (marker.Kind == MarkerKind::DeckStop && running) {
            running = false;
            // A stop before the first edge ends a span the chart does not show.
            const double to = std::min(at, totalUs);
            if (to > from) {
                spans.push_back(Json::array({Round(from, 0.1), Round(to, 0.1)}));
            }
        }
    }
    // The deck was still running when the report ended, so its last span is closed at the end of
    // the axis.
    if (running && totalUs > from) {
        spans.push_back(Json::array({Round(from, 0.1), Round(totalUs, 0.1)}));
    }
    return spans;
}

// Each period's start, length, interrupt share and flags (1 late, 2 engine
// error); `flagged` the periods with a flag.
Json PeriodSeries(const Report& report, const Inspection& inspection, Json& flagged)
{
    // Builds four parallel arrays in which position i belongs to period i, so every loop pass must
    // append to each of them. The flags are bits: a late period that also holds an engine error
    // gets 3. `flagged` receives indices from 0, not the numbers from 1 that the tables print.
    Json start = Json::array();
    Json us = Json::array();
    Json share = Json::array();
    Json flag = Json::array();
    for (uint32_t index = 0; index < report.Periods.size(); ++index) {
        const Period& period = report.Periods[index];
        start.push_back(Round(period.StartUs, 0.1));
        us.push_back(Round(period.Us, 0.1));
        share.push_back(Round(InterruptPercent(period), 0.01));
        const int bits = (inspection.Late[index] != 0 ? 1 : 0) | (period.EngineError ? 2 : 0);
        flag.push_back(bits);
        if (bits != 0) {
            flagged.push_back(index);
        }
    }
    return Json{{"start", start}, {"us", us}, {"share", share}, {"flag", flag}};
}

// Stretches of periods without kernel events, drawn as grey bands.
Json UncoveredSpans(const Report& report, const Inspection& inspection)
{
    const size_t count = report.Periods.size();
    Json uncovered = Json::array();
    // The loop has no step of its own. A covered period advances the index by one, and an
    // uncovered one starts the inner loop, which advances at least once; index - 1 is then the
    // last period of the stretch, and the band runs to that period's end.
    for (uint32_t index = 0; index < count;) {
        if (inspection.Kernel.Kernel[index] != 0) {
            ++index;
            continue;
        }
        const double from = report.Periods[index].StartUs;
        while (index < count && inspection.Kernel.Kernel[index] == 0) {
            ++index;
        }
        const Period& last = report.Periods[index - 1];
        uncovered.push_back(Json::array({Round(from, 0.1), Round(last.StartUs + last.Us, 0.1)}));
    }
    return uncovered;
}

// The deck's starts and stops and the engine errors, where they have a time.
Json ChartMarkers(const Report& report)
{
    Json markers = Json::array();
    for (const Marker& marker : report.Markers) {
        // Kinds other than these three yield null and are left out of the chart.
        const char* kind = marker.Kind == MarkerKind::DeckStart  ? "start"
                           : marker.Kind == MarkerKind::DeckStop  ? "stop"
                           : marker.Kind == MarkerKind::EngineError ? "error"
                                                                   : nullptr;
        if (kind != nullptr && marker.HasTime && marker.Where != Placement::BeforeFirstPeriod) {
            markers.push_back(Json{{"t", Round(marker.TimeUs, 0.1)},
                                   {"kind", kind},
                                   {"label", std::string(MarkerName(marker.Kind)) + " (line " +
                                                 std::to_string(marker.Line) + ")"}});
        }
    }
    return markers;
}

// Each shown driver's time in the periods it ran in.
Json DriverSeries(const Report& report, const Inspection& inspection, const OutputOptions& options)
{
    // A limit of 0 means all drivers. The limit is also capped at the list's size, since `shown`
    // sizes the vectors and bounds the loops over inspection.Drivers below.
    const size_t shown = options.TopDrivers == 0 ? inspection.Drivers.size()
                                                 : std::min(options.TopDrivers, inspection.Drivers.size());
    // Maps a driver and routine kind to its place in the list of shown drivers. One pass over all
    // the routines can then fill every chart, instead of one pass per driver, and routines of
    // drivers that are not shown are skipped by the failed lookup.
    std::unordered_map<uint64_t, size_t> chartOf;
    std::vector<Json> periodsOf(shown, Json::array());
    std::vector<Json> usOf(shown, Json::array());
    for (size_t i = 0; i < shown; ++i) {
        const DriverRow& row = inspection.Drivers[i];
        chartOf[DriverKey(row.Driver, row.Kind)] = i;
    }
    for (uint32_t index = 0; index < report.Periods.size(); ++index) {
        const Period& period = report.Periods[index];
        for (uint32_t r = 0; r < period.RoutineCount; ++r) {
            const RoutineTime& routine = report.Routines[period.FirstRoutine + r];
            const auto found = chartOf.find(DriverKey(routine.Driver, routine.Kind));
            if (found != chartOf.end()) {
                // Both lists grow together, so entry k of one belongs to entry k of the other.
                // They hold entries just for periods in which the driver ran, in ascending period
                // order because the outer loop goes through the periods in order.
                periodsOf[found->second].push_back(index);
                usOf[found->second].push_back(routine.Us);
            }
        }
    }
    Json drivers = Json::array();
    for (size_t i = 0; i < shown; ++i) {
        const DriverRow& row = inspection.Drivers[i];
        drivers.push_back(Json{{"label", std::string(KindName(row.Kind)) + " " + DriverLabel(report, row.Driver)},
                               {"note", "in " + Count(row.Periods, "period", "periods") + ", mean " + Us(row.MeanUs) +
                                            ", p99 " + Us(row.P99Us) + ", max " + Us(row.MaxUs) + ", above usual in " +
                                            Count(row.LateAboveUsual, "late period", "late periods")},
                               {"periods", std::move(periodsOf[i])},
                               {"us", std::move(usOf[i])}});
    }
    return drivers;
}

Json ChartData(const Report& report, const Inspection& inspection, const OutputOptions& options)
{
    // The end of the last period, used as the length of the time axis; 0 when the report has no
    // periods, where back() would be undefined.
    const double totalUs =
        report.Periods.empty() ? 0 : report.Periods.back().StartUs + report.Periods.back().Us;
    Json flagged = Json::array();
    // Fills `flagged` as a side effect, so it has to run before the object below copies that
    // array.
    Json periods = PeriodSeries(report, inspection, flagged);
    return Json{{"nominalUs", inspection.Summary.NominalUs},
                {"thresholdUs", inspection.Summary.LateThresholdUs},
                {"totalUs", Round(totalUs, 0.1)},
                {"periods", std::move(periods)},
                {"flagged", flagged},
                {"markers", ChartMarkers(report)},
                {"running", RunningSpans(report, totalUs)},
                {"uncovered", UncoveredSpans(report, inspection)},
                {"drivers", DriverSeries(report, inspection, options)}};
}

void WriteVerdict(std::ostream& out, const Report& report, const Inspection& inspection)
{
    out << "<section id=\"verdict\"><h2>Verdict</h2>\n<table class=\"verdict\">\n";
    for (const auto& row : VerdictRows(report, inspection, "listed below")) {
        out << "<tr><th>" << Escape(row.first) << "</th>" << Cell(row.second) << "</tr>\n";
    }
    out << "</table></section>\n";
}

// Just the container and a fixed legend. The page's script draws the chart, so this needs nothing
// from the report.
void WritePeriodChart(std::ostream& out)
{
    out << "<section id=\"charts\">\n"
           "<h2>Period length over time</h2>\n<div class=\"chart\" id=\"chart-period\"></div>\n"
           "<div class=\"legend\"><span><i class=\"swatch\" style=\"background:#d1342f\"></i>late period</span>"
           "<span><i class=\"swatch\" style=\"background:#7a0f99\"></i>engine error</span>"
           "<span><i class=\"swatch\" style=\"background:rgba(46,160,67,.25)\"></i>deck running</span>"
           "<span><i class=\"swatch\" style=\"background:#2e9f43\"></i>deck start</span>"
           "<span><i class=\"swatch\" style=\"background:#8a8f99\"></i>deck stop</span>"
           "<span><i class=\"swatch\" style=\"background:rgba(120,124,133,.3)\"></i>no kernel events</span></div>\n"
           "</section>\n";
}

void WriteShareChart(std::ostream& out)
{
    out << "<section id=\"share\"><h2>Interrupt and DPC share of each period</h2>\n"
           "<div class=\"chart\" id=\"chart-share\"></div>\n</section>\n";
}

// Rows keep the order of inspection.Drivers, and nothing is sorted here: the note about the order
// describes how that list is expected to arrive. `top` cuts the list from its end, with 0 for no
// limit.
void WriteBlame(std::ostream& out, const Report& report, const Inspection& inspection, size_t top)
{
    out << "<section id=\"blame\"><details><summary>Blame by driver</summary>\n"
        << "<p class=\"note\">Sorted by the time each took above its usual in the "
        << Escape(Count(inspection.Summary.Flagged, "late period", "late periods"))
        << ", then by total. Usual: its 95th percentile per period over the periods that are not late.</p>\n";
    // This early return has to close both the details and the section element itself, or the
    // sections that follow would end up folded inside this one.
    if (inspection.Drivers.empty()) {
        out << "<p>No ISR, DPC or timer DPC time in any period.</p></details></section>\n";
        return;
    }
    out << "<table>\n"
        << Header({{"Kind", false}, {"Driver", false}, {"Periods", true}, {"Total us", true}, {"Mean us", true},
                   {"p99 us", true}, {"Max us", true}, {"Share %", true}, {"Usual us", true}, {"Late&gt;usual", true},
                   {"Excess us", true}});
    const size_t shown = top == 0 ? inspection.Drivers.size() : std::min(top, inspection.Drivers.size());
    for (size_t i = 0; i < shown; ++i) {
        const DriverRow& row = inspection.Drivers[i];
        out << "<tr>" << Cell(KindName(row.Kind)) << "<td class=\"mono\">" << Escape(DriverLabel(report, row.Driver))
            << "</td>" << Cell(std::to_string(row.Periods), true) << Cell(Fixed(row.TotalUs, 0), true)
            << Cell(Fixed(row.MeanUs, 0), true) << Cell(Fixed(row.P99Us, 0), true) << Cell(Fixed(row.MaxUs, 0), true)
            << Cell(Fixed(row.SharePercent, 1), true) << Cell(Fixed(row.UsualUs, 0), true)
            << Cell(std::to_string(row.LateAboveUsual), true) << Cell(Fixed(row.LateExcessUs, 0), true) << "</tr>\n";
    }
    out << "</table>\n";
    if (shown < inspection.Drivers.size()) {
        out << "<p class=\"note\">... and " << inspection.Drivers.size() - shown << " more (--top 0 lists all).</p>\n";
    }
    out << "</details></section>\n";
}

void WriteDriverCharts(std::ostream& out)
{
    out << "<section id=\"driver-time\"><details><summary>Each driver's time per period</summary>\n"
           "<p class=\"note\">Red marks under a chart are late periods.</p>\n"
           "<div class=\"driver-grid\" id=\"driver-charts\"></div>\n</details></section>\n";
}

// Joins with "; " and leaves the text unescaped, because Cell escapes the joined result.
std::string TopOf(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items) {
        text += (text.empty() ? "" : "; ") + item;
    }
    return text;
}

// One row for each late period selected by LatePeriodsToShow. Column widths, header and row cells
// are three separate lists of eleven entries in the same order, so a column added to one has to be
// added to the others, and the widths, which now sum to 100%, need adjusting.
void WriteLatePeriods(std::ostream& out, const Report& report, const Inspection& inspection, size_t limit)
{
    out << "<section id=\"late\"><h2>Late periods</h2>\n";
    if (inspection.LatePeriods.empty()) {
        out << "<p>No period was late or held an engine error.</p></section>\n";
        return;
    }
    const std::vector<size_t> shown = LatePeriodsToShow(report, inspection, limit);
    // The paragraph is left open here so that the remark on a shortened list can be added; the
    // full stop and closing tag come with the table's opening below.
    out << "<p class=\"note\">" << inspection.LatePeriods.size() << " late or with an engine error";
    if (shown.size() < inspection.LatePeriods.size()) {
        out << "; the " << shown.size() << " longest shown, in time order (--late 0 shows all)";
    }
    // Widths in tenths of the page: the cause and the lists get the room.
    out << ".</p>\n<table class=\"late\">\n<colgroup><col style=\"width:5%\"><col style=\"width:5%\">"
           "<col style=\"width:5%\"><col style=\"width:6%\"><col style=\"width:5%\"><col style=\"width:22%\">"
           "<col style=\"width:9%\"><col style=\"width:13%\"><col style=\"width:11%\"><col style=\"width:11%\">"
           "<col style=\"width:8%\"></colgroup>\n"
        << Header({{"Period", true}, {"At s", true}, {"Line", true}, {"Length us", true}, {"Over us", true},
                   {"Cause", false}, {"Interrupts us (usual), share", true}, {"Drivers above usual, us", false},
                   {"Threads above usual, us", false}, {"Running at its closing edge", false}, {"Markers", false}});
    // Upper limit for the drivers and for the threads named in one row, which keeps the rows
    // short. The threads running at the edge and the markers are not limited.
    constexpr size_t Listed = 3;
    for (const size_t which : shown) {
        // `which` is a position in inspection.LatePeriods, not a period number; the period's own
        // index is late.Period.
        const LatePeriod& late = inspection.LatePeriods[which];
        const Period& period = report.Periods[late.Period];
        const std::string cause = CausesText(report, late);
        std::vector<std::string> routines;
        for (const LateRoutine* routine : RoutinesAboveUsual(late, Listed)) {
            routines.push_back(std::string(KindName(routine->Kind)) + " " + DriverLabel(report, routine->Driver) + " " +
                               Fixed(routine->Us, 0) + " (usual " + Fixed(routine->UsualUs, 0) + ")");
        }
        std::vector<std::string> threads;
        for (const LateThread* thread : ThreadsAboveUsual(late, Listed)) {
            threads.push_back(ThreadLabel(report, thread->Thread) + " " + Fixed(thread->Us, 0) + " (usual " +
                              Fixed(thread->UsualUs, 0) + ")");
        }
        std::vector<std::string> running;
        // A pair of a pointer to the first thread id and the number of ids; with a count of 0 the
        // pointer is not read.
        const auto atEdge = RunningAtEdge(report, period);
        for (uint32_t i = 0; i < atEdge.second; ++i) {
            running.push_back(ThreadLabel(report, atEdge.first[i]));
        }
        std::vector<std::string> markers;
        // Positions in report.Markers, with the end excluded.
        const auto range = MarkersOfPeriod(report, late.Period);
        for (size_t i = range.first; i < range.second; ++i) {
            const Marker& marker = report.Markers[i];
            // Video sync markers are left out of the row, as are markers that are not placed
            // inside a period.
            if (marker.Where == Placement::InPeriod && marker.Kind != MarkerKind::VideoSync) {
                // The time is given relative to the period's start: a marker at 10500 us in a
                // period that starts at 10000 us is shown at 500 us. Without a time the name
                // stands alone.
                markers.push_back(std::string(MarkerName(marker.Kind)) +
                                  (marker.HasTime ? " at " + Us(marker.TimeUs - period.StartUs) : std::string()));
            }
        }
        // Indices count from 0 and the printed numbers from 1, hence the + 1. A period listed just
        // for its engine error has no overrun and shows "-" in that column.
        out << "<tr class=\"flagged\">" << Cell(std::to_string(late.Period + 1), true)
            << Cell(StartText(period), true) << Cell(std::to_string(period.Line), true)
            << Cell(Fixed(period.Us, 0), true) << Cell(late.Late ? Fixed(late.OverUs, 0) : std::string("-"), true)
            << Cell(cause) << Cell(Fixed(late.InterruptUs, 0) + " (" + Fixed(late.UsualInterruptUs, 0) + "), " +
                        Fixed(InterruptPercent(period), 1) + " %",
                    true)
            << Cell(routines.empty() ? std::string("none") : TopOf(routines))
            << Cell(threads.empty() ? std::string("none") : TopOf(threads)) << Cell(TopOf(running)) << Cell(TopOf(markers))
            << "</tr>\n";
    }
    out << "</table></section>\n";
}

// The late share divides by group.Periods, which is not 0 because SplitByDeck creates no group for
// a state without periods. 3 late periods out of 40 give 7.5.
void WriteDeck(std::ostream& out, const Inspection& inspection)
{
    out << "<section id=\"deck\"><h2>Deck running and stopped</h2>\n<table>\n"
        << Header({{"State", false}, {"Periods", true}, {"Median us", true}, {"Late", true}, {"Late %", true},
                   {"Engine errors", true}, {"Interrupt %", true}, {"p99 us", true}, {"Max us", true}});
    for (const DeckGroup& group : inspection.Deck) {
        out << "<tr>" << Cell(DeckStateName(group.State)) << Cell(std::to_string(group.Periods), true)
            << Cell(Fixed(group.MedianUs, 0), true) << Cell(std::to_string(group.Late), true)
            << Cell(Fixed(100.0 * static_cast<double>(group.Late) / static_cast<double>(group.Periods), 1), true)
            << Cell(std::to_string(group.EngineErrors), true) << Cell(Fixed(group.MeanInterruptPercent, 1), true)
            << Cell(Fixed(group.P99Us, 0), true) << Cell(Fixed(group.MaxUs, 0), true) << "</tr>\n";
    }
    out << "</table>\n";
    // The table's header is already written at this point, so an empty report shows the header
    // followed by this remark. A single group in state Unknown means that no period could be given
    // a deck state.
    if (inspection.Deck.empty()) {
        out << "<p>No periods.</p>\n";
    } else if (inspection.Deck.size() == 1 && inspection.Deck[0].State == DeckState::Unknown) {
        out << "<p class=\"note\">No deck start or stop marker in the report.</p>\n";
    }
    out << "</section>\n";
}

// DiagnosticCount is the total, while Diagnostics may hold fewer entries. With 250 counted and 100
// kept, the list ends with "and 150 more". Without problems the whole section is left out.
void WriteProblems(std::ostream& out, const Report& report, const OutputOptions& options)
{
    if (report.DiagnosticCount == 0) {
        return;
    }
    out << "<section id=\"problems\"><h2>Input problems</h2>\n<ul class=\"mono\">\n";
    for (const Diagnostic& diagnostic : report.Diagnostics) {
        // Conversion to UTF-8 comes first and escaping second, so that the escaped text is what
        // reaches the page. The line number is a plain number and needs neither.
        out << "<li>" << Escape(Utf8(options.ReportName)) << ":" << diagnostic.Line << ": " << Escape(Utf8(diagnostic.Message))
            << "</li>\n";
    }
    out << "</ul>\n";
    if (report.DiagnosticCount > report.Diagnostics.size()) {
        out << "<p class=\"note\">... and " << report.DiagnosticCount - report.Diagnostics.size() << " more.</p>\n";
    }
    out << "</section>\n";
}

}  // namespace

void WriteHtml(std::ostream& out, const Report& report, const Inspection& inspection, const OutputOptions& options)
{
    // Already escaped, so it goes directly into the title and the heading; passing it through
    // Escape or Cell again would garble names that contain "&".
    const std::string name = Escape(Utf8(options.ReportName));
    out << "<!DOCTYPE html>\n<html lang=\"en\" data-render=\"pending\">\n<head>\n<meta charset=\"utf-8\">\n"
        << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        << "<title>Kestov report " << name << "</title>\n<style>" << PageStyle << "</style>\n</head>\n<body>\n"
        << "<h1>Kestov report <code>" << name << "</code></h1>\n"
        << "<p class=\"note\">" << Count(report.LineCount, "line", "lines") << ", "
        << Count(report.Periods.size(), "period", "periods") << ".</p>\n"
        << "<noscript><p>The charts are drawn by the page's script; the tables need none.</p></noscript>\n"
        << "<pre id=\"script-errors\" hidden></pre>\n";
    // Why first: the headline, when it happened, what each late period
    // was; then the figures behind them, the drivers folded.
    out << "<p class=\"headline" << (inspection.LatePeriods.empty() ? " calm" : "") << "\" id=\"headline\">"
        << Escape(Headline(report, inspection)) << "</p>\n";
    // The order of these calls is the order on the page. Each one writes a complete section, so
    // they can be moved without breaking the markup.
    WritePeriodChart(out);
    WriteLatePeriods(out, report, inspection, options.LatePeriods);
    WriteVerdict(out, report, inspection);
    WriteShareChart(out);
    WriteBlame(out, report, inspection, options.TopDrivers);
    WriteDriverCharts(out);
    WriteDeck(out, inspection);
    WriteProblems(out, report, options);
    // The data element stands before the script because an inline script runs as soon as the
    // parser reaches it, when later elements do not exist yet. The `replace` handler puts U+FFFD
    // in place of invalid UTF-8, for instance in a driver's name; the default handler would throw
    // and leave the page cut off in the middle. ScriptSafe comes last, on the complete JSON text.
    out << "<div id=\"tooltip\"></div>\n<script type=\"application/json\" id=\"inspection-data\">"
        << ScriptSafe(ChartData(report, inspection, options).dump(-1, ' ', false, Json::error_handler_t::replace))
        << "</script>\n<script>" << PageScript << "</script>\n</body>\n</html>\n";
}

}  // namespace inspect
