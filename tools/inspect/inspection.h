// What a report says about its periods: the verdict, the drivers by blame,
// what took the time of each late period, and the periods by deck state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "causes.h"
#include "coverage.h"
#include "engine_timeline.h"
#include "period_model.h"
#include "wait_chain.h"

namespace inspect {

struct InspectOptions {
    // A period is late when it is longer than the nominal period by more than
    // this share of it.
    double TolerancePercent = 10;
};

struct Verdict {
    size_t Periods = 0;
    double NominalUs = 0;        // the median period
    double LateThresholdUs = 0;  // nominal plus the tolerance
    size_t Late = 0;             // longer than the threshold
    size_t EngineErrors = 0;     // periods holding an engine-error marker
    size_t Flagged = 0;          // late or with an engine error: "late periods" below
    bool HasWorst = false;
    uint32_t Worst = 0;          // the longest period, the first of equals
    double TicksPerUs = 0;       // the clock as the period lines give it; 0 unknown
    double InterruptUs = 0;      // ISR, DPC and timer DPC time of all periods
    size_t FlaggedWithoutKernel = 0;  // late periods without kernel events
};

// One driver and kind over all periods. "Usual" is its 95th percentile per
// period over the periods that are not flagged, counting periods it did not
// run in as 0.
struct DriverRow {
    InterruptKind Kind = InterruptKind::Isr;
    uint32_t Driver = 0;          // index into Report::Drivers
    uint32_t Periods = 0;         // periods it ran in
    double TotalUs = 0;
    double MeanUs = 0;            // per period it ran in
    double P99Us = 0;             // per period it ran in, nearest rank
    double MaxUs = 0;
    uint32_t MaxPeriod = 0;
    double SharePercent = 0;      // of all interrupt time
    double UsualUs = 0;
    uint32_t LateAboveUsual = 0;  // flagged periods in which it took more than usual
    double LateExcessUs = 0;      // its time above usual, summed over those
};

struct LateRoutine {
    InterruptKind Kind = InterruptKind::Isr;
    uint32_t Driver = 0;
    double Us = 0;
    double UsualUs = 0;
};

struct LateThread {
    uint32_t Thread = 0;
    double Us = 0;
    // Its usual share of a period (the 95th percentile over the periods not
    // flagged, 0 where it did not run) times this period's length.
    double UsualUs = 0;
};

// One cause's share of a period: its time above its usual.
struct CauseTime {
    Cause Why = Cause::Unexplained;
    double Us = 0;
    uint32_t Thread = 0;  // AnotherThread: which one
};

// What the engine's thread did in a period, against its usual.
struct EngineFigures {
    bool Known = false;        // an engine thread, and lines that show it in this period
    double RunUs = 0;          // on its processor
    double UsualRunUs = 0;
    double OffUs = 0;          // off it
    double UsualOffUs = 0;
    double WaitUs = 0;         // its longest stretch off its processor that no other thread held
    double WaitFromUs = 0;     // since the period's start
    bool WaitIdle = true;      // its processor went idle (else to threads it preempted on return)
    double HeldUs = 0;         // the culprit's time holding its processor
    double UsualHeldUs = 0;    // its usual share of the time off, times this period's
};

// What the schedule side file shows of the engine in a period, with the
// usual of each figure over the periods not flagged.
struct EngineStates {
    bool Known = false;         // a schedule that shows the engine in this period
    EngineSchedule Period;
    EngineSchedule Usual;       // the figures' usual (Held, Step and counts left empty)
    int64_t EngineProcess = NoValue;
    int64_t WakerProcess = NoValue;
    bool WakerOwnProcess = false;  // the waker is of the engine's process, as the file or the host's names tell
};

struct LatePeriod {
    uint32_t Period = 0;
    bool Late = false;
    bool EngineError = false;
    double OverUs = 0;            // length minus nominal
    double InterruptUs = 0;
    double UsualInterruptUs = 0;
    std::vector<LateRoutine> Routines;  // most above usual first
    std::vector<LateThread> Threads;    // most above usual first
    bool KernelEvents = true;           // false: the kernel trace kept nothing of it
    Cause Why = Cause::Unexplained;
    // Every cause with a share, largest first; Why is the first when it
    // covers half the time to explain.
    std::vector<CauseTime> Causes;
    std::vector<CauseTime> Shares;      // every measured cause's share, listed or not
    double TargetUs = 0;                // the time to explain
    bool HasCulprit = false;            // AnotherThread: which one
    uint32_t Culprit = 0;
    EngineFigures Engine;
    EngineStates States;
};

struct DeckGroup {
    DeckState State = DeckState::Unknown;
    size_t Periods = 0;
    double MedianUs = 0;
    size_t Late = 0;
    size_t EngineErrors = 0;
    double MeanInterruptPercent = 0;  // interrupt time as a share of each period, averaged
    double P99Us = 0;
    double MaxUs = 0;
};

struct Inspection {
    InspectOptions Options;
    Verdict Summary;
    std::vector<uint8_t> Late;      // per period
    std::vector<uint8_t> Flagged;   // per period: late or engine error
    std::vector<DriverRow> Drivers;        // most plausible cause of late periods first
    std::vector<LatePeriod> LatePeriods;   // every flagged period, in time order
    std::vector<DeckGroup> Deck;           // running, stopped, changed, unknown: those present
    Coverage Kernel;                // which periods the kernel trace covers
    // The engine's thread as far as the report shows it, and why it was taken.
    EngineChoice Engine;
    bool HasEngineThread = false;
    uint32_t EngineThread = 0;
};

Inspection Inspect(const Report& report, const InspectOptions& options);

// Interrupt time as a share of the period, in percent; 0 for a period of 0 us.
double InterruptPercent(const Period& period);

const char* DeckStateName(DeckState state);  // "running", "stopped", "changed", "unknown"

}  // namespace inspect
