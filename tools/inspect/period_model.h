// A report read into engine periods: what each period summary says, what
// the per-event lines between two buffer edges add to it, the host's markers
// and the frame's tallies, with every problem of the input by line number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "report_parser.h"
#include "schedule_model.h"

namespace inspect {

struct Diagnostic {
    size_t Line = 0;  // 1-based
    std::string Message;
};

// A driver's time in one period: the routine lines of its kind summed per
// driver (two routines of one driver give two lines).
struct RoutineTime {
    uint32_t Driver = 0;  // index into Report::Drivers
    InterruptKind Kind = InterruptKind::Isr;
    double Us = 0;
};

// A thread's run time inside one period, from its context-switch lines:
// from its switch-in line to its switch-out line, from or to the period's
// edge where one of them lies outside it. "ran for" is not read: reports of
// older builds wrote 0 there for most switches.
struct ThreadTime {
    uint32_t Thread = 0;
    double Us = 0;
};

// One context-switch line of a summarised period (or of the unfinished one
// after the last edge), in report order.
struct SwitchLine {
    uint32_t Period = 0;   // Report::Periods.size() for the unfinished period
    double AtUs = 0;       // since the report's first buffer edge
    uint32_t Old = 0;
    uint32_t New = 0;
};

// One interrupt line (ISR, DPC, timer DPC) of a summarised period, in
// report order.
struct InterruptLine {
    uint32_t Period = 0;
    double AtUs = 0;  // since the report's first buffer edge
    double Us = 0;    // its duration
};

enum class DeckState : uint8_t { Unknown, Running, Stopped, Changed };

enum class Placement : uint8_t {
    BeforeFirstPeriod,  // before the report's first buffer edge
    InPeriod,
    LeftOut,            // in a period whose summary was broken
    Unfinished,         // after the last buffer edge
};

struct Marker {
    MarkerKind Kind = MarkerKind::Unknown;
    int32_t Code = 0;
    size_t Line = 0;
    Placement Where = Placement::InPeriod;
    uint32_t Period = 0;   // InPeriod: the period's index
    bool HasTime = false;  // false without a prefix or before the first edge
    double TimeUs = 0;     // since the report's first buffer edge
};

struct Period {
    size_t Line = 0;         // its "VEXO Period" line
    uint64_t EndTick = 0;    // the buffer edge that closes it
    uint32_t Ticks = 0;
    double Us = 0;
    double Ms = 0;
    double IsrUs = 0;
    double DpcUs = 0;
    double TimerDpcUs = 0;
    double StartUs = 0;      // since the report's first buffer edge
    uint32_t FirstRoutine = 0;
    uint32_t RoutineCount = 0;
    uint32_t FirstThread = 0;
    uint32_t ThreadCount = 0;
    uint32_t FirstRunning = 0;  // threads its "Threads running" line lists
    uint32_t RunningCount = 0;
    // Threads running at its closing edge by the switch lines: switched in
    // and not out again (the idle thread left out).
    uint32_t FirstSwitchedIn = 0;
    uint32_t SwitchedInCount = 0;
    uint32_t EventLines = 0;    // context-switch and interrupt lines
    uint32_t SwitchLines = 0;
    uint32_t OrderMessages = 0;
    uint32_t VideoSyncs = 0;
    bool EngineError = false;
    DeckState Deck = DeckState::Unknown;

    double InterruptUs() const { return IsrUs + DpcUs + TimerDpcUs; }
};

struct Footer {
    bool Present = false;  // all four tally lines read
    uint32_t Buffers = 0;
    uint32_t Events = 0;
    uint32_t Lost = 0;
    uint32_t ThreadEvents = 0;
    uint32_t InterruptEvents = 0;
    uint32_t ZentEvents = 0;
    uint32_t UnknownEvents = 0;
};

// Lines that belong to no summarised period.
struct Stray {
    uint32_t EventLines = 0;
    uint32_t Markers = 0;
    bool EngineError = false;
};

struct Report {
    size_t LineCount = 0;
    bool TitleSeen = false;
    bool CutShort = false;
    std::vector<std::string> TraceFiles;
    std::vector<Period> Periods;
    std::vector<RoutineTime> Routines;     // slices of it per period
    std::vector<ThreadTime> Threads;       // slices of it per period
    std::vector<uint32_t> Running;         // slices of it per period, as listed
    std::vector<uint32_t> SwitchedIn;      // slices of it per period, by the switch lines
    std::vector<SwitchLine> Switches;      // every placed context switch, in order
    std::vector<InterruptLine> Interrupts; // every timed interrupt line of a summarised period
    std::vector<std::string> Drivers;      // image name, or "0x%08lx" without one
    std::unordered_map<uint32_t, std::string> ThreadNames;  // as the report names them: by the host
    // Names from elsewhere (a side file of the program that captured),
    // shown where the report names none; never taken for a host's name.
    std::unordered_map<uint32_t, std::string> ExtraThreadNames;
    std::vector<Marker> Markers;           // in report order
    // The schedule side file's facts, when one was read beside the report.
    Schedule Sched;
    Footer Tallies;
    Stray BeforeFirst;
    Stray Unfinished;
    uint32_t OrderMessages = 0;
    uint32_t LeftOutPeriods = 0;           // summaries that were broken
    std::vector<Diagnostic> Diagnostics;   // the first MaxDiagnostics
    size_t DiagnosticCount = 0;            // all of them
};

constexpr size_t MaxDiagnostics = 1000;

// The threads running at a period's closing edge: by its switch lines when
// it has some, else as its "Threads running" line lists them (a list that
// builds with a table of 8 threads froze on machines with more processors).
std::pair<const uint32_t*, uint32_t> RunningAtEdge(const Report& report, const Period& period);

// Reads a whole report; never fails: what is out of form is a diagnostic.
Report ReadReport(std::string_view text);

// The name a thread was given in the report, else in ExtraThreadNames, or null.
const std::string* ThreadName(const Report& report, uint32_t thread);

}  // namespace inspect
