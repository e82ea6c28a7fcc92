/*
 * Writes an inspected report as plain text, section by section, to one stream. WriteText sets the
 * order: title, headline, verdict, strip of periods, blame by driver, late periods, deck. The
 * figures are taken ready-made from the report and its inspection; the functions here choose what
 * to show, format it and pass it through tables or folded lines. They share no state beyond the
 * stream, so the order of the calls is the order on the page.
 */
#include "text_output.h"

#include <algorithm>

#include "headline.h"
#include "period_markers.h"
#include "text_table.h"
#include "verdict_text.h"

namespace inspect {

namespace {

using Align = TextTable::Align;

// Routines and threads listed under each late period.
constexpr size_t CausesShown = 3;
// The blame table's driver names, cut so that the table fits TextWidth.
constexpr size_t DriverColumn = 22;

// The periods as one line of marks under the verdict.
void WriteStrip(std::ostream& out, const Report& report, const Inspection& inspection)
{
    if (report.Periods.empty()) {
        return;
    }
    // The strip's two-space indent comes out of these four columns. The same width goes to
    // PeriodsPerMark and PeriodStrip, so that the number in the legend is worked out for the strip
    // that is drawn.
    const size_t width = TextWidth - 4;
    const size_t per = PeriodsPerMark(report.Periods.size(), width);
    out << "\nPeriods" << (per > 1 ? ", " + std::to_string(per) + " to a mark" : std::string())
        << " (! late, e engine error, - no kernel events, . on time)\n"
        << "  " << PeriodStrip(report, inspection, width) << '\n';
}

void WriteVerdict(std::ostream& out, const Report& report, const Inspection& inspection)
{
    TextTable table({Align::Left, Align::Left});
    for (auto& row : VerdictRows(report, inspection, "listed on standard error")) {
        table.Row({row.first, row.second});
    }
    out << "Verdict\n";
    table.Write(out, "  ");
}

// Rows keep the order in which the inspection holds the drivers; nothing is sorted here, so a
// limit shows the first ones of that order.
void WriteBlame(std::ostream& out, const Report& report, const Inspection& inspection, size_t top)
{
    out << "\nBlame by driver: time above usual in the " << Count(inspection.Summary.Flagged, "late period", "late periods")
        << ", then total\n";
    if (inspection.Drivers.empty()) {
        out << "  no ISR, DPC or timer DPC time in any period\n";
        return;
    }
    // One alignment for each of the eleven columns; the heading and the driver rows must keep the
    // same number and order of cells.
    TextTable table({Align::Left, Align::Left, Align::Right, Align::Right, Align::Right, Align::Right, Align::Right,
                     Align::Right, Align::Right, Align::Right, Align::Right});
    table.Row({"Kind", "Driver", "Periods", "Total", "Mean", "p99", "Max", "Share %", "Usual", "Above", "Excess"});
    // A top of 0 means no limit. With 12 drivers, a top of 5 shows 5 rows and the line below the
    // table tells of 7 more; a top of 20 is cut to 12, so the index stays in range.
    const size_t shown = top == 0 ? inspection.Drivers.size() : std::min(top, inspection.Drivers.size());
    for (size_t i = 0; i < shown; ++i) {
        const DriverRow& row = inspection.Drivers[i];
        table.Row({KindName(row.Kind), Shortened(DriverLabel(report, row.Driver), DriverColumn), std::to_string(row.Periods),
                   Fixed(row.TotalUs, 0), Fixed(row.MeanUs, 0), Fixed(row.P99Us, 0), Fixed(row.MaxUs, 0),
                   Fixed(row.SharePercent, 1), Fixed(row.UsualUs, 0), std::to_string(row.LateAboveUsual),
                   Fixed(row.LateExcessUs, 0)});
    }
    table.Write(out, "  ");
    if (shown < inspection.Drivers.size()) {
        out << "  ... and " << inspection.Drivers.size() - shown << " more; --top 0 lists all\n";
    }
    WriteFolded(out,
                "times in us per period; usual: the 95th percentile per period over the periods that are not late; "
                "above: late periods in which it took more than usual; excess: its time above usual in them",
                "  ", 2);
}

// Writes the head line with the causes for every period given, and the details below it only when
// the period has kernel events. The late record holds the figures; the period it points to
// supplies start, length and line.
void WriteLatePeriod(std::ostream& out, const Report& report, const Inspection& inspection, const LatePeriod& late)
{
    // The record holds an index from 0, while the text counts from 1: index 41 is shown as period
    // 42.
    const Period& period = report.Periods[late.Period];
    std::string head = "period " + std::to_string(late.Period + 1) + " at " + StartText(period) + " s (line " +
                       std::to_string(period.Line) + "): " + Us(period.Us);
    // Lateness and an engine error are tested apart, as a period can be listed for either: one
    // with an error alone gets no "over nominal" figure.
    if (late.Late) {
        head += ", " + Us(late.OverUs) + " over nominal";
    }
    if (late.EngineError) {
        head += ", engine error";
    }
    WriteFolded(out, head + "; cause: " + CausesText(report, late), "  ", 6);
    if (!late.KernelEvents) {
        return;
    }

    TextTable table({Align::Left, Align::Right, Align::Left});
    table.Row({"interrupts", Us(late.InterruptUs), "usual " + Us(late.UsualInterruptUs) + ", " +
                                                      Fixed(InterruptPercent(period), 1) + " % of the period"});
    // Kept in a variable because it is asked again after the table, where an empty list gives the
    // line that no driver was above its usual. Thread rows do not count for that line.
    const auto routines = RoutinesAboveUsual(late, CausesShown);
    for (const LateRoutine* routine : routines) {
        table.Row({std::string(KindName(routine->Kind)) + " " + DriverLabel(report, routine->Driver), Us(routine->Us),
                   "usual " + Us(routine->UsualUs)});
    }
    for (const LateThread* thread : ThreadsAboveUsual(late, CausesShown)) {
        table.Row({"thread " + ThreadLabel(report, thread->Thread), Us(thread->Us), "usual " + Us(thread->UsualUs)});
    }
    table.Write(out, "    ");
    if (routines.empty()) {
        out << "    no driver above its usual\n";
    }
    if (late.Engine.Known) {
        WriteFolded(out,
                    "engine thread " + ThreadLabel(report, inspection.EngineThread) + ": on its processor " +
                        Us(late.Engine.RunUs) + " (usual " + Us(late.Engine.UsualRunUs) + "), off it " +
                        Us(late.Engine.OffUs) + " (usual " + Us(late.Engine.UsualOffUs) + ")",
                    "    ", 6);
    }

    std::string running = "running at its closing edge: ";
    const auto atEdge = RunningAtEdge(report, period);
    // With no thread to name, the period's switch lines decide the words: if it has some, only the
    // idle thread was running; if it has none, nothing was listed to tell from.
    if (atEdge.second == 0) {
        running += period.SwitchLines > 0 ? "none but the idle thread" : "none listed";
    }
    for (uint32_t i = 0; i < atEdge.second; ++i) {
        running += (i > 0 ? ", " : "") + ThreadLabel(report, atEdge.first[i]);
    }
    WriteFolded(out, running, "    ", 6);

    // The range is a pair of indexes into the report's markers, the second one past the last.
    const auto range = MarkersOfPeriod(report, late.Period);
    std::string markers;
    for (size_t i = range.first; i < range.second; ++i) {
        const Marker& marker = report.Markers[i];
        // Video syncs and markers not placed in the period are left out, so the text can stay
        // empty even when the range is not; the line is then not written.
        if (marker.Kind == MarkerKind::VideoSync || marker.Where != Placement::InPeriod) {
            continue;
        }
        // The text is empty only before the first marker kept, so this puts the label there and a
        // comma before each later one, whichever markers were skipped.
        markers += markers.empty() ? "markers: " : ", ";
        markers += MarkerName(marker.Kind);
        // An unknown kind is told apart by its code, which follows the name.
        if (marker.Kind == MarkerKind::Unknown) {
            markers += " " + std::to_string(marker.Code);
        }
        if (marker.HasTime) {
            // Given from the period's start, not the report's: a marker at 5200 us in a period
            // that starts at 5000 us is shown at 200 us.
            markers += " at " + Us(marker.TimeUs - period.StartUs);
        }
    }
    if (!markers.empty()) {
        WriteFolded(out, markers, "    ", 6);
    }
}

// The heading counts all late periods, whatever the limit; the closing line tells how many of them
// were shown when some were left out.
void WriteLatePeriods(std::ostream& out, const Report& report, const Inspection& inspection, size_t limit)
{
    if (inspection.LatePeriods.empty()) {
        return;
    }
    out << "\nLate periods: " << inspection.LatePeriods.size() << " (late or with an engine error)\n";
    const std::vector<size_t> shown = LatePeriodsToShow(report, inspection, limit);
    // These are indexes into the inspection's late periods, not period numbers, and the periods
    // are written in the order they come in.
    for (const size_t index : shown) {
        WriteLatePeriod(out, report, inspection, inspection.LatePeriods[index]);
    }
    if (shown.size() < inspection.LatePeriods.size()) {
        out << "  showing the " << shown.size() << " longest; --late 0 shows all\n";
    }
}

void WriteDeck(std::ostream& out, const Inspection& inspection)
{
    if (inspection.Deck.empty()) {
        return;
    }
    out << "\nDeck\n";
    TextTable table({Align::Left, Align::Right, Align::Right, Align::Right, Align::Right, Align::Right, Align::Right,
                     Align::Right, Align::Right});
    table.Row({"State", "Periods", "Median us", "Late", "Late %", "Engine errors", "Interrupt %", "p99 us", "Max us"});
    for (const DeckGroup& group : inspection.Deck) {
        // The share of late periods is taken within the group, not over the report: 3 late of 40
        // gives 7.5.
        table.Row({DeckStateName(group.State), std::to_string(group.Periods), Fixed(group.MedianUs, 0),
                   std::to_string(group.Late), Fixed(100.0 * static_cast<double>(group.Late) / static_cast<double>(group.Periods), 1),
                   std::to_string(group.EngineErrors), Fixed(group.MeanInterruptPercent, 1), Fixed(group.P99Us, 0),
                   Fixed(group.MaxUs, 0)});
    }
    table.Write(out, "  ");
    // A single group of unknown state means that no period could be given a deck state, and the
    // line says why.
    if (inspection.Deck.size() == 1 && inspection.Deck[0].State == DeckState::Unknown) {
        out << "  no deck start or stop marker in the report\n";
    }
}

}  // namespace

void WriteText(std::ostream& out, const Report& report, const Inspection& inspection, const OutputOptions& options)
{
    WriteFolded(out,
                "Kestov report " + options.ReportName + ": " + Count(report.LineCount, "line", "lines") + ", " +
                    Count(report.Periods.size(), "period", "periods"),
                "", 2);
    if (!report.Periods.empty()) {
        WriteFolded(out, Headline(report, inspection), "", 2);
    }
    out << '\n';
    WriteVerdict(out, report, inspection);
    // A report without periods still gets its title and verdict, but no headline and none of the
    // sections below, which are all about periods.
    if (report.Periods.empty()) {
        return;
    }
    WriteStrip(out, report, inspection);
    WriteBlame(out, report, inspection, options.TopDrivers);
    WriteLatePeriods(out, report, inspection, options.LatePeriods);
    WriteDeck(out, inspection);
}

}  // namespace inspect
