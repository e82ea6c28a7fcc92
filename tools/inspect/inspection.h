// What a report says about its periods: the verdict, the drivers by blame,
// what took the time of each late period, and the periods by deck state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "period_model.h"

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

enum class Cause : uint8_t { Interrupts, AnotherThread, Unexplained };

struct LatePeriod {
    uint32_t Period = 0;
    bool Late = false;
    bool EngineError = false;
    double OverUs = 0;            // length minus nominal
    double InterruptUs = 0;
    double UsualInterruptUs = 0;
    std::vector<LateRoutine> Routines;  // most above usual first
    std::vector<LateThread> Threads;    // most above usual first
    Cause Why = Cause::Unexplained;
    bool HasCulprit = false;            // AnotherThread: which one
    uint32_t Culprit = 0;
    bool EngineThreadLonger = false;    // the engine's own thread ran well over usual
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
    // The engine's thread as far as the report shows it: the thread, other
    // than the idle thread 0, listed running at the most buffer edges.
    bool HasEngineThread = false;
    uint32_t EngineThread = 0;
};

Inspection Inspect(const Report& report, const InspectOptions& options);

// Interrupt time as a share of the period, in percent; 0 for a period of 0 us.
double InterruptPercent(const Period& period);

const char* DeckStateName(DeckState state);  // "running", "stopped", "changed", "unknown"
const char* CauseName(Cause cause);          // "interrupts", "another thread", "unexplained"

}  // namespace inspect
