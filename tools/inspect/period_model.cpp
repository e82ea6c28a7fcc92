/*
 * Parses the text of a report into a Report, line by line and in order. ReadLine hands each parsed
 * line to the reader of the section reached. Event lines wait in Items until the summary that
 * follows them is complete; CommitPeriod then fixes the period's place in time and PlaceItems
 * turns them into switches, interrupts, markers and run times per thread. Lines without a usable
 * period go to StrayItems. Open thread runs, the clock and the previous edge carry over between
 * periods, so results depend on line order, and Finish settles what is left at the end.
 */
#include "period_model.h"

#include <algorithm>
#include <cstdio>

namespace inspect {

namespace {

// A per-event line of the period that is still open; it is placed when the
// period's summary arrives.
struct PendingItem {
    // Tells which of the fields below hold something: the thread ids go with Switch, Marker and
    // Code with MarkerLine, and RanUs with both Switch and Interrupt.
    enum Type : uint8_t { Switch, Interrupt, MarkerLine } What = Switch;
    bool HasPrefix = false;
    double PrefixUs = 0;
    size_t Line = 0;
    uint32_t OldThread = 0;
    uint32_t NewThread = 0;
    double RanUs = 0;
    MarkerKind Marker = MarkerKind::Unknown;
    int32_t Code = 0;
};

// Moves only forward, and each section has its reader: HeaderLine, BodyLine, then FooterLine for
// the last two.
enum class Section { Header, Body, Footer, AfterFooter };

// Where a period summary has got to: each stage names what may come next.
enum class Stage { None, AfterPeriodLine, InIsr, InDpc, InTimer, AfterBlank, AfterEdge };

// A short, printable piece of a line for a message.
std::string Excerpt(std::string_view text)
{
    constexpr size_t Longest = 60;
    std::string excerpt;
    for (size_t i = 0; i < text.size() && i < Longest; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\t') {
            excerpt += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\x%02x", c);
            excerpt += escaped;
        } else {
            excerpt += static_cast<char>(c);
        }
    }
    if (text.size() > Longest) {
        excerpt += "...";
    }
    return excerpt;
}

// Good for one report: nothing resets it as a whole, and Build moves Result out at the end.
// Summary says how far a period summary has been read, Pending and PendingRoutines hold that
// summary until its edge line, and Items holds the event lines it will claim.
class ReportBuilder {
public:
    Report Build(std::string_view text);

private:
    void Problem(size_t line, std::string message);
    void ReadLine(size_t number, std::string_view text);
    void HeaderLine(size_t number, const ParsedLine& line);
    void BodyLine(size_t number, const ParsedLine& line);
    bool SummaryLine(size_t number, const ParsedLine& line);
    void FooterLine(size_t number, const ParsedLine& line);
    void StartSummary(size_t number, const ParsedLine& line);
    void AddRoutine(const ParsedLine& line);
    void CommitPeriod(size_t number, uint64_t edge);
    void BrokenSummary(size_t number, const char* expected);
    void PlaceItems(size_t first, Period* period, uint32_t index);
    template <typename TimeOf>
    void SwitchAt(double at, double start, uint32_t oldThread, uint32_t newThread, TimeOf& timeOf);
    void StrayItems(size_t first, size_t end, Placement where, Stray& stray, bool timed);
    void SetRunning(const ParsedLine& line);
    void NoteThreadName(uint32_t thread, std::string_view name);
    void Finish(size_t lastLine);
    void ResolveDeckStates();
    uint32_t DriverId(std::string_view source);

    Report Result;
    Section Part = Section::Header;
    Stage Summary = Stage::None;
    Period Pending;
    std::vector<RoutineTime> PendingRoutines;
    std::vector<PendingItem> Items;
    std::vector<OrderMessage> Messages;
    std::vector<RunningThread> RunningScratch;
    std::vector<ThreadTime> ThreadScratch;
    // Threads switched in and not yet out: since when, in report time. They
    // carry over from period to period.
    std::vector<std::pair<uint32_t, double>> OpenRuns;
    std::unordered_map<std::string, uint32_t> DriverIds;
    // Order messages since the last summary was committed or broken off; they go to the next
    // period committed.
    uint32_t PendingOrderMessages = 0;
    // Counts broken summaries as well as committed ones; while it is 0, waiting event lines may
    // still lie before the report's first edge.
    uint32_t SummariesSeen = 0;
    double ClockUs = 0;          // start of the open period, since the first edge
    // False until a period is committed, and again after a broken summary, when PreviousEdge is
    // not the edge just before the next period.
    bool PreviousEdgeKnown = false;
    uint64_t PreviousEdge = 0;
    int FooterStep = 0;
};

// The count goes on after the list is full, so DiagnosticCount can exceed Diagnostics.size().
void ReportBuilder::Problem(size_t line, std::string message)
{
    ++Result.DiagnosticCount;
    if (Result.Diagnostics.size() < MaxDiagnostics) {
        Result.Diagnostics.push_back({line, std::move(message)});
    }
}

// Lines are numbered from 1. Of two lines where the second has no line feed, the first is read,
// and the second is counted and reported but not parsed.
Report ReportBuilder::Build(std::string_view text)
{
    size_t number = 0;
    size_t bareLineFeeds = 0;
    size_t firstBareLineFeed = 0;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        ++number;
        if (end == std::string_view::npos) {
            // The library ends every line, the last one included.
            Result.CutShort = true;
            Problem(number, "the report ends in the middle of this line (cut short); the line is not read");
            break;
        }
        std::string_view line = text.substr(start, end - start);
        // A line without CR, even an empty one, counts as a bare line feed; the total is reported
        // once, at the first such line, rather than line by line.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        } else if (bareLineFeeds++ == 0) {
            firstBareLineFeed = number;
        }
        ReadLine(number, line);
        start = end + 1;
    }
    Result.LineCount = number;
    if (bareLineFeeds > 0) {
        Problem(firstBareLineFeed, std::to_string(bareLineFeeds) +
                                       " line(s) end in LF alone, not CR LF as the library writes them; read all the same");
    }
    Finish(number);
    // The message on bare line feeds comes after the others but may name an early line, so the
    // list is put in line order; messages on one line keep the order in which they were found.
    std::stable_sort(Result.Diagnostics.begin(), Result.Diagnostics.end(),
                     [](const Diagnostic& a, const Diagnostic& b) { return a.Line < b.Line; });
    // Result is a member, so a plain return would copy the whole report.
    return std::move(Result);
}

void ReportBuilder::ReadLine(size_t number, std::string_view text)
{
    const ParsedLine line = ParseReportLine(text, Messages);
    // Counted before the form is looked at, so messages in a line that is then rejected still go
    // to the open period.
    if (!Messages.empty()) {
        Result.OrderMessages += static_cast<uint32_t>(Messages.size());
        PendingOrderMessages += static_cast<uint32_t>(Messages.size());
    }
    if (line.Form == LineForm::OutOfForm) {
        // Skipped where it stands; a period summary around it goes on.
        Problem(number, std::string("not a line of the report's forms (") + line.Problem + "): \"" + Excerpt(text) + "\"");
        return;
    }
    switch (Part) {
    case Section::Header:
        HeaderLine(number, line);
        break;
    case Section::Body:
        BodyLine(number, line);
        break;
    case Section::Footer:
    case Section::AfterFooter:
        FooterLine(number, line);
        break;
    }
}

void ReportBuilder::HeaderLine(size_t number, const ParsedLine& line)
{
    switch (line.Form) {
    case LineForm::Empty:
        return;
    case LineForm::Title:
        Result.TitleSeen = true;
        return;
    case LineForm::TraceFile:
        Result.TraceFiles.emplace_back(line.Text);
        return;
    case LineForm::Rule:
        if (!Result.TitleSeen) {
            Problem(number, "no title line \"**** Kestov Log File ***\" before the rule: this may not be a Kestov report");
        }
        Part = Section::Body;
        return;
    case LineForm::FooterBuffers:
    case LineForm::FooterLost:
    case LineForm::FooterCounts:
    case LineForm::FooterUnknown:
        Problem(number, "a tally line in the report's header");
        return;
    default:
        // An event line before any rule: the section changes first and the same line goes on to
        // BodyLine, so the first event is not lost.
        Problem(number, "the report's header has no rule before this line; read from here as events");
        Part = Section::Body;
        BodyLine(number, line);
        return;
    }
}

void ReportBuilder::BodyLine(size_t number, const ParsedLine& line)
{
    // An open summary sees the line first. If it refuses the line, Summary is None again and the
    // line is read below as if no summary were open, so a period line that breaks one summary at
    // once starts the next.
    if (Summary != Stage::None && SummaryLine(number, line)) {
        return;
    }
    PendingItem item;
    item.HasPrefix = line.HasPrefix;
    item.PrefixUs = line.PrefixUs;
    item.Line = number;
    switch (line.Form) {
    case LineForm::Empty:
        return;
    case LineForm::Rule:
        Part = Section::Footer;
        return;
    case LineForm::ContextSwitch:
        item.What = PendingItem::Switch;
        item.OldThread = line.OldThread;
        item.NewThread = line.NewThread;
        item.RanUs = line.RanUs;
        if (line.OldHasName) {
            NoteThreadName(line.OldThread, line.OldName);
        }
        if (line.NewHasName) {
            NoteThreadName(line.NewThread, line.NewName);
        }
        Items.push_back(item);
        return;
    case LineForm::Interrupt:
        item.What = PendingItem::Interrupt;
        item.RanUs = line.Us;
        Items.push_back(item);
        return;
    case LineForm::Marker:
        item.What = PendingItem::MarkerLine;
        item.Marker = line.Marker;
        item.Code = line.Code;
        Items.push_back(item);
        return;
    case LineForm::PeriodLength:
        StartSummary(number, line);
        return;
    case LineForm::KindHeading:
    case LineForm::RoutineTime:
    case LineForm::BufferEdge:
    case LineForm::ThreadsRunning:
        Problem(number, "a line of a period summary outside one; left out");
        return;
    case LineForm::Title:
    case LineForm::TraceFile:
        Problem(number, "a header line among the events; left out");
        return;
    case LineForm::FooterBuffers:
    case LineForm::FooterLost:
    case LineForm::FooterCounts:
    case LineForm::FooterUnknown:
        Problem(number, "the footer's tallies without the rule before them");
        Part = Section::Footer;
        FooterLine(number, line);
        return;
    case LineForm::OutOfForm:
        return;
    }
}

// Items is left alone: the event lines already read are placed only when this summary's buffer
// edge arrives. Pending.Line becomes the period's Line, the upper end of the range that
// MarkersOfPeriod searches.
void ReportBuilder::StartSummary(size_t number, const ParsedLine& line)
{
    Pending = Period();
    Pending.Line = number;
    Pending.Ticks = line.Ticks;
    Pending.Us = line.Us;
    Pending.Ms = line.Ms;
    PendingRoutines.clear();
    Summary = Stage::AfterPeriodLine;
}

// Lines with the same driver and kind merge: 12 us and 5 us of ISR time for one driver make one
// entry of 17 us, while its DPC time keeps an entry of its own.
void ReportBuilder::AddRoutine(const ParsedLine& line)
{
    const uint32_t driver = DriverId(line.Source);
    for (RoutineTime& routine : PendingRoutines) {
        if (routine.Driver == driver && routine.Kind == line.Kind) {
            routine.Us += line.Us;
            return;
        }
    }
    PendingRoutines.push_back({driver, line.Kind, line.Us});
}

// True when the line belongs to the summary; false when the summary is over
// (complete or broken) and the line is to be read as an event line.
bool ReportBuilder::SummaryLine(size_t number, const ParsedLine& line)
{
    const bool heading = line.Form == LineForm::KindHeading;
    const bool routine = line.Form == LineForm::RoutineTime;
    switch (Summary) {
    case Stage::None:
        return false;
    case Stage::AfterPeriodLine:
        if (heading && line.Kind == InterruptKind::Isr) {
            Pending.IsrUs = line.Us;
            Summary = Stage::InIsr;
            return true;
        }
        BrokenSummary(number, "the ISR heading");
        return false;
    case Stage::InIsr:
        if (routine && line.Kind == InterruptKind::Isr) {
            AddRoutine(line);
            return true;
        }
        if (heading && line.Kind == InterruptKind::Dpc) {
            Pending.DpcUs = line.Us;
            Summary = Stage::InDpc;
            return true;
        }
        BrokenSummary(number, "an ISR routine line or the DPC heading");
        return false;
    case Stage::InDpc:
        if (routine && line.Kind == InterruptKind::Dpc) {
            AddRoutine(line);
            return true;
        }
        if (heading && line.Kind == InterruptKind::TimerDpc) {
            Pending.TimerDpcUs = line.Us;
            Summary = Stage::InTimer;
            return true;
        }
        // The timer DPC part may be missing; the empty line then leads straight to the edge and
        // TimerDpcUs keeps its default.
        if (line.Form == LineForm::Empty) {
            Summary = Stage::AfterBlank;
            return true;
        }
        BrokenSummary(number, "a DPC routine line, the timer DPC heading or an empty line");
        return false;
    case Stage::InTimer:
        if (routine && line.Kind == InterruptKind::TimerDpc) {
            AddRoutine(line);
            return true;
        }
        if (line.Form == LineForm::Empty) {
            Summary = Stage::AfterBlank;
            return true;
        }
        BrokenSummary(number, "a timer DPC routine line or an empty line");
        return false;
    case Stage::AfterBlank:
        if (line.Form == LineForm::BufferEdge) {
            // The edge line completes the period, so it is committed before the running-thread
            // line is seen; a report that lacks that line keeps the period.
            CommitPeriod(number, line.EdgeTime);
            Summary = Stage::AfterEdge;
            return true;
        }
        BrokenSummary(number, "the \"VEXO_BUFFER_EDGE @ time\" line");
        return false;
    case Stage::AfterEdge:
        // Cleared before the check because the summary ends here either way: a line of another
        // form goes back to BodyLine to be read in its own right.
        Summary = Stage::None;
        if (line.Form == LineForm::ThreadsRunning) {
            SetRunning(line);
            return true;
        }
        Problem(number, "expected the \"Threads running:\" line after the buffer edge");
        return false;
    }
    return false;
}

void ReportBuilder::BrokenSummary(size_t number, const char* expected)
{
    Problem(number, std::string("expected ") + expected + " in the period summary that begins at line " +
                        std::to_string(Pending.Line) + "; that period is left out");
    Summary = Stage::None;
    // The placement must be chosen before SummariesSeen goes up. Ahead of the first summary the
    // lines are counted in BeforeFirst; later they are LeftOut, for which StrayItems leaves the
    // counts as they are.
    StrayItems(0, Items.size(), SummariesSeen == 0 ? Placement::BeforeFirstPeriod : Placement::LeftOut,
               Result.BeforeFirst, false);
    ++SummariesSeen;
    ++Result.LeftOutPeriods;
    // Later periods keep their place in time; their edge is not checked
    // against a period that is not there.
    ClockUs += Pending.Us;
    PreviousEdgeKnown = false;
    PendingOrderMessages = 0;
}

// Takes items [first, end) out of the queue without giving them a period. Markers are kept in
// Result.Markers, other lines are only counted, and LeftOut ones not even that. `timed` is for
// lines whose prefix counts from a known edge; without it HasTime is false and TimeUs is not to be
// used.
void ReportBuilder::StrayItems(size_t first, size_t end, Placement where, Stray& stray, bool timed)
{
    for (size_t i = first; i < end; ++i) {
        const PendingItem& item = Items[i];
        if (item.What != PendingItem::MarkerLine) {
            if (where != Placement::LeftOut) {
                ++stray.EventLines;
            }
            continue;
        }
        Marker marker;
        marker.Kind = item.Marker;
        marker.Code = item.Code;
        marker.Line = item.Line;
        marker.Where = where;
        marker.HasTime = timed && item.HasPrefix;
        marker.TimeUs = ClockUs + item.PrefixUs;
        Result.Markers.push_back(marker);
        if (where != Placement::LeftOut) {
            ++stray.Markers;
            stray.EngineError = stray.EngineError || item.Marker == MarkerKind::EngineError;
        }
    }
    // Whatever stays in Items moves to the front, which lets CommitPeriod place the rest from 0.
    Items.erase(Items.begin() + static_cast<std::ptrdiff_t>(first), Items.begin() + static_cast<std::ptrdiff_t>(end));
}

void ReportBuilder::CommitPeriod(size_t number, uint64_t edge)
{
    Period period = Pending;
    period.EndTick = edge;
    const auto index = static_cast<uint32_t>(Result.Periods.size());
    // The difference is taken modulo 2^32, so a tick count that wraps at 32 bits still agrees:
    // from 0xFFFFFFF0 to 0x10 gives 0x20, or 32 ticks. A mismatch is only reported; the period
    // stays.
    if (PreviousEdgeKnown && static_cast<uint32_t>(edge - PreviousEdge) != period.Ticks) {
        Problem(number, "this buffer edge is " + std::to_string(static_cast<uint32_t>(edge - PreviousEdge)) +
                            " ticks after the previous one, but the period line (line " + std::to_string(period.Line) +
                            ") says " + std::to_string(period.Ticks) + " ticks");
    }
    PreviousEdge = edge;
    PreviousEdgeKnown = true;
    // Start times are sums of the printed lengths, not edge ticks: after periods of 10000 and
    // 10200 us the third starts at 20200. PlaceItems needs StartUs, so this comes first.
    period.StartUs = ClockUs;
    ClockUs += period.Us;

    // Each period has a slice of the shared array, given by start and count, and the start is read
    // before the append. Threads, Running and SwitchedIn work the same way.
    period.FirstRoutine = static_cast<uint32_t>(Result.Routines.size());
    period.RoutineCount = static_cast<uint32_t>(PendingRoutines.size());
    Result.Routines.insert(Result.Routines.end(), PendingRoutines.begin(), PendingRoutines.end());

    // Before the report's first buffer edge the time prefix is the absolute
    // time, and the first marker has none: the lines of the first summary's
    // period that come before its edge are those, in front.
    if (SummariesSeen == 0) {
        size_t before = 0;
        // For a period of 10000 us, leading prefixes of 884000, none and 12.5 put two lines in
        // front: the limit is 10001, and the first line within it ends the search.
        while (before < Items.size() && (!Items[before].HasPrefix || Items[before].PrefixUs > period.Us + 1)) {
            ++before;
        }
        StrayItems(0, before, Placement::BeforeFirstPeriod, Result.BeforeFirst, false);
    }
    ++SummariesSeen;
    PlaceItems(0, &period, index);
    Items.clear();
    period.OrderMessages = PendingOrderMessages;
    PendingOrderMessages = 0;
    Result.Periods.push_back(period);
}

// The open period's lines, now that its summary has come: markers, event
// line counts and each thread's run time inside the period.
void ReportBuilder::PlaceItems(size_t first, Period* period, uint32_t index)
{
    ThreadScratch.clear();
    // Finds or adds the thread's row. The reference holds only until the next row is added, so
    // each use finishes with it at once.
    auto timeOf = [this](uint32_t thread) -> double& {
        for (ThreadTime& time : ThreadScratch) {
            if (time.Thread == thread) {
                return time.Us;
            }
        }
        ThreadScratch.push_back({thread, 0});
        return ThreadScratch.back().Us;
    };
    const double start = period->StartUs;
    const double end = period->StartUs + period->Us;
    // Threads still running from an earlier period have run since the edge.
    for (const auto& run : OpenRuns) {
        // Called for its side effect: a thread that runs through the period gets a row of 0 us,
        // and its time is added at its switch-out or in the closing loop.
        timeOf(run.first);
    }
    for (size_t i = first; i < Items.size(); ++i) {
        const PendingItem& item = Items[i];
        switch (item.What) {
        case PendingItem::Switch: {
            ++period->EventLines;
            ++period->SwitchLines;
            const double at = std::min(start + item.PrefixUs, end);
            Result.Switches.push_back({index, at, item.OldThread, item.NewThread});
            SwitchAt(at, start, item.OldThread, item.NewThread, timeOf);
            break;
        }
        case PendingItem::Interrupt:
            ++period->EventLines;
            // Without a prefix the interrupt counts as an event line but has no place in time, so
            // it is not listed.
            if (item.HasPrefix) {
                Result.Interrupts.push_back({index, std::min(start + item.PrefixUs, end), item.RanUs});
            }
            break;
        case PendingItem::MarkerLine: {
            Marker marker;
            marker.Kind = item.Marker;
            marker.Code = item.Code;
            marker.Line = item.Line;
            marker.Where = Placement::InPeriod;
            marker.Period = index;
            marker.HasTime = item.HasPrefix;
            marker.TimeUs = period->StartUs + item.PrefixUs;
            Result.Markers.push_back(marker);
            if (item.Marker == MarkerKind::EngineError) {
                period->EngineError = true;
            } else if (item.Marker == MarkerKind::VideoSync) {
                ++period->VideoSyncs;
            }
            break;
        }
        }
    }
    // Threads running at the period's end.
    period->FirstSwitchedIn = static_cast<uint32_t>(Result.SwitchedIn.size());
    period->SwitchedInCount = static_cast<uint32_t>(OpenRuns.size());
    for (const auto& run : OpenRuns) {
        // In a period from 10000 to 20000, a run open since 8000 adds 10000 us and one open since
        // 17500 adds 2500. The run stays open, so the next period counts on from its own start.
        timeOf(run.first) += std::max(0.0, end - std::max(run.second, start));
        Result.SwitchedIn.push_back(run.first);
    }
    // One thread runs on one processor at a time: never longer than the
    // period, whatever switches the report missed.
    for (ThreadTime& time : ThreadScratch) {
        // Two switch-outs of one thread, 3000 and 9000 us into a period of 10000 with no switch-in
        // between, would otherwise add up to 12000 us.
        time.Us = std::min(time.Us, period->Us);
    }
    period->FirstThread = static_cast<uint32_t>(Result.Threads.size());
    period->ThreadCount = static_cast<uint32_t>(ThreadScratch.size());
    Result.Threads.insert(Result.Threads.end(), ThreadScratch.begin(), ThreadScratch.end());
}

// One switch at report time `at` in a period that began at `start`. The
// idle thread (id 0) runs on every idle processor at once: it has no one
// run to follow, and no time of its own here.
template <typename TimeOf>
void ReportBuilder::SwitchAt(double at, double start, uint32_t oldThread, uint32_t newThread, TimeOf& timeOf)
{
    // The old thread is closed before the new one is opened; the other way round, a line that
    // names the same thread twice would lose its run.
    if (oldThread != 0) {
        const auto open = std::find_if(OpenRuns.begin(), OpenRuns.end(),
                                       [&](const std::pair<uint32_t, double>& run) { return run.first == oldThread; });
        // Without its switch-in line the thread has run since the edge.
        const double since = open == OpenRuns.end() ? start : std::max(open->second, start);
        // In a period starting at 10000, a switch-out at 12300 adds 300 us if the run opened at
        // 12000, and 2300 us if no run is open.
        timeOf(oldThread) += std::max(0.0, at - since);
        if (open != OpenRuns.end()) {
            OpenRuns.erase(open);
        }
    }
    if (newThread != 0) {
        // A thread switched in again without a switch-out between (a lost
        // event) runs from its first switch-in: it cannot run twice at once.
        const bool open = std::any_of(OpenRuns.begin(), OpenRuns.end(),
                                      [&](const std::pair<uint32_t, double>& run) { return run.first == newThread; });
        if (!open) {
            OpenRuns.emplace_back(newThread, at);
        }
        timeOf(newThread);
    }
}

void ReportBuilder::SetRunning(const ParsedLine& line)
{
    RunningScratch.clear();
    ParseThreadList(line.Text, &RunningScratch);
    // SetRunning is reached only from Stage::AfterEdge, so the last period is the one just
    // committed and the list belongs to it.
    Period& period = Result.Periods.back();
    period.FirstRunning = static_cast<uint32_t>(Result.Running.size());
    period.RunningCount = static_cast<uint32_t>(RunningScratch.size());
    for (const RunningThread& thread : RunningScratch) {
        Result.Running.push_back(thread.Id);
        if (thread.HasName) {
            NoteThreadName(thread.Id, thread.Name);
        }
    }
}

// The latest name wins, so a thread id that appears again under another name carries the last one
// for the whole report.
void ReportBuilder::NoteThreadName(uint32_t thread, std::string_view name)
{
    const auto found = Result.ThreadNames.find(thread);
    if (found == Result.ThreadNames.end()) {
        Result.ThreadNames.emplace(thread, std::string(name));
    } else if (found->second != name) {
        found->second.assign(name);
    }
}

void ReportBuilder::FooterLine(size_t number, const ParsedLine& line)
{
    static constexpr LineForm Order[] = {LineForm::FooterBuffers, LineForm::FooterLost, LineForm::FooterCounts,
                                         LineForm::FooterUnknown};
    static constexpr const char* Names[] = {"\"Processed <n> buffers, <n> events.\"",
                                            "\"A total of <n> events were lost.\"",
                                            "\"There were <n> thread events, ...\"",
                                            "\"There were <n> unknown events.\""};
    if (Part == Section::AfterFooter) {
        if (line.Form != LineForm::Empty) {
            Problem(number, "text after the report's footer; left out");
        }
        return;
    }
    // The tallies must come in this order. A line out of turn is reported and the step stays, so
    // if the lost-events line is missing, the later tallies are reported too and Present stays
    // false.
    if (line.Form != Order[FooterStep]) {
        Problem(number, std::string("expected ") + Names[FooterStep] + " in the footer");
        return;
    }
    Footer& tallies = Result.Tallies;
    switch (line.Form) {
    case LineForm::FooterBuffers:
        tallies.Buffers = line.Counts[0];
        tallies.Events = line.Counts[1];
        break;
    case LineForm::FooterLost:
        tallies.Lost = line.Counts[0];
        break;
    case LineForm::FooterCounts:
        tallies.ThreadEvents = line.Counts[0];
        tallies.InterruptEvents = line.Counts[1];
        tallies.ZentEvents = line.Counts[2];
        break;
    default:
        tallies.UnknownEvents = line.Counts[0];
        break;
    }
    if (++FooterStep == 4) {
        tallies.Present = true;
        Part = Section::AfterFooter;
    }
}

void ReportBuilder::Finish(size_t lastLine)
{
    const size_t at = lastLine == 0 ? 1 : lastLine;
    if (lastLine == 0) {
        Problem(1, "the file is empty: no report in it");
    } else if (Part == Section::Header) {
        Problem(at, "the report ends in its header: no rule, no events");
    }
    if (Summary == Stage::AfterEdge) {
        Problem(at, "the report is cut short after a buffer edge, before its \"Threads running:\" line");
    } else if (Summary != Stage::None) {
        Problem(at, "the report is cut short in the period summary that begins at line " + std::to_string(Pending.Line) +
                        "; that period is left out");
        Summary = Stage::None;
        StrayItems(0, Items.size(), SummariesSeen == 0 ? Placement::BeforeFirstPeriod : Placement::LeftOut,
                   Result.BeforeFirst, false);
        ++Result.LeftOutPeriods;
    }
    if (Part == Section::Body) {
        Result.CutShort = true;
        Problem(at, "the report is cut short: no footer after the last line");
    } else if (Part == Section::Footer && lastLine != 0) {
        Result.CutShort = true;
        Problem(at, "the report's footer is cut short");
    }
    if (SummariesSeen == 0) {
        StrayItems(0, Items.size(), Placement::BeforeFirstPeriod, Result.BeforeFirst, false);
    } else {
        // The switches after the last edge say where the threads of the
        // last period went.
        if (PreviousEdgeKnown) {
            // One past the last period, so a reader must check it before using it as an index into
            // Result.Periods. These switches add no thread time. The loop has to run before
            // StrayItems, which empties Items.
            const auto unfinished = static_cast<uint32_t>(Result.Periods.size());
            for (const PendingItem& item : Items) {
                if (item.What == PendingItem::Switch && item.HasPrefix) {
                    Result.Switches.push_back({unfinished, ClockUs + item.PrefixUs, item.OldThread, item.NewThread});
                }
            }
        }
        StrayItems(0, Items.size(), Placement::Unfinished, Result.Unfinished, PreviousEdgeKnown);
    }
    ResolveDeckStates();
}

// The deck's state in each period. Before the first deck marker the deck was
// in the state opposite to what that marker says; a period in which a marker
// changes the state is a period of change.
void ReportBuilder::ResolveDeckStates()
{
    // With no deck marker at all, the state stays Unknown in every period.
    DeckState state = DeckState::Unknown;
    for (const Marker& marker : Result.Markers) {
        if (marker.Kind == MarkerKind::DeckStart) {
            state = DeckState::Stopped;
            break;
        }
        if (marker.Kind == MarkerKind::DeckStop) {
            state = DeckState::Running;
            break;
        }
    }
    size_t next = 0;
    const std::vector<Marker>& markers = Result.Markers;
    auto apply = [&state](const Marker& marker) {
        const DeckState before = state;
        if (marker.Kind == MarkerKind::DeckStart) {
            state = DeckState::Running;
        } else if (marker.Kind == MarkerKind::DeckStop) {
            state = DeckState::Stopped;
        }
        // Only a real change counts: a DeckStart while the deck is Running returns false.
        return before != state;
    };
    for (uint32_t index = 0; index < Result.Periods.size(); ++index) {
        Period& period = Result.Periods[index];
        // Strays ahead of this period's summary set the state it starts in, but do not make it a
        // period of change.
        while (next < markers.size() && markers[next].Where != Placement::InPeriod &&
               markers[next].Where != Placement::Unfinished && markers[next].Line < period.Line) {
            apply(markers[next++]);
        }
        const DeckState start = state;
        bool changed = false;
        while (next < markers.size() && markers[next].Where == Placement::InPeriod && markers[next].Period == index) {
            // apply must stand on the left: behind a true `changed` it would be skipped, `next`
            // would stop moving and the loop would not end.
            changed = apply(markers[next++]) || changed;
        }
        // A start and a stop within one period count as Changed, even when the state ends as it
        // began.
        period.Deck = changed ? DeckState::Changed : start;
    }
}

// Gives each source text one id, its index in Result.Drivers, in order of first appearance. A
// driver met only in a broken summary keeps its entry, so an entry need not have routine times.
uint32_t ReportBuilder::DriverId(std::string_view source)
{
    std::string key(source);
    const auto found = DriverIds.find(key);
    if (found != DriverIds.end()) {
        return found->second;
    }
    const auto id = static_cast<uint32_t>(Result.Drivers.size());
    Result.Drivers.push_back(key);
    DriverIds.emplace(std::move(key), id);
    return id;
}

}  // namespace

// Malformed text does not fail the call: what could be read is returned, and Diagnostics and
// CutShort tell the rest.
Report ReadReport(std::string_view text)
{
    ReportBuilder builder;
    return builder.Build(text);
}

// With switch lines the answer is the set of runs open at the period's end, which never holds
// thread 0; otherwise it is the report's own list. The pointer leads into the report and is good
// for as many entries as the count says, which may be 0.
std::pair<const uint32_t*, uint32_t> RunningAtEdge(const Report& report, const Period& period)
{
    if (period.SwitchLines > 0) {
        return {report.SwitchedIn.data() + period.FirstSwitchedIn, period.SwitchedInCount};
    }
    return {report.Running.data() + period.FirstRunning, period.RunningCount};
}

// A name from the report goes before an extra one, which only fills gaps; null when neither has
// the thread. The string belongs to the report and must not outlive it.
const std::string* ThreadName(const Report& report, uint32_t thread)
{
    const auto found = report.ThreadNames.find(thread);
    if (found != report.ThreadNames.end()) {
        return &found->second;
    }
    const auto extra = report.ExtraThreadNames.find(thread);
    return extra == report.ExtraThreadNames.end() ? nullptr : &extra->second;
}

}  // namespace inspect
