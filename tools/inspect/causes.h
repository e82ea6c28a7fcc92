// The causes the inspector gives a late period, listed once: the words that
// the text, the page and the JSON show, and the JSON's field for each.
#pragma once

#include <cstddef>
#include <cstdint>

namespace inspect {

enum class Cause : uint8_t {
    NoKernelEvents,  // the kernel trace kept nothing of the period
    Interrupts,      // ISR, DPC and timer DPC time above its usual
    AnotherThread,   // a thread held the engine's processor while the engine was off it
    EngineWork,      // the engine's thread itself ran long
    EngineWaited,    // the engine's thread was off its processor, and nothing above its usual ran there
    WokenLate,       // the thread of another process that woke the engine was held back
    WaitedForThread, // the engine waited for a thread of its own process that was held back
    Disk,            // the engine's thread waited on the disk: block I/O or pages read in
    Unexplained,     // no cause covers half the time to explain
};

struct CauseEntry {
    Cause Id;
    const char* Words;  // as the outputs write it
    const char* Field;  // the JSON's field; stable
};

// Every cause, in the order above.
inline constexpr CauseEntry CauseTable[] = {
    {Cause::NoKernelEvents, "no kernel events recorded", "noKernelEvents"},
    {Cause::Interrupts, "interrupts", "interrupts"},
    {Cause::AnotherThread, "another thread", "anotherThread"},
    {Cause::EngineWork, "the engine's own work", "engineWork"},
    {Cause::EngineWaited, "the engine waited", "engineWaited"},
    {Cause::WokenLate, "the engine was woken late", "wokenLate"},
    {Cause::WaitedForThread, "the engine waited for another thread", "waitedForThread"},
    {Cause::Disk, "the engine waited for the disk", "disk"},
    {Cause::Unexplained, "unexplained", "unexplained"},
};

constexpr bool CauseTableInOrder()
{
    for (size_t i = 0; i < sizeof(CauseTable) / sizeof(CauseTable[0]); ++i) {
        if (static_cast<size_t>(CauseTable[i].Id) != i) {
            return false;
        }
    }
    return true;
}
static_assert(CauseTableInOrder(), "CauseTable is indexed by Cause");

// The causes that take a share of a period's time, in the order in which
// they are weighed and listed when their shares are equal.
// The last three only with a schedule beside the report.
constexpr Cause MeasuredCauses[] = {Cause::Interrupts,   Cause::AnotherThread, Cause::EngineWork, Cause::EngineWaited,
                                    Cause::WokenLate,    Cause::WaitedForThread, Cause::Disk};

const char* CauseName(Cause cause);   // its words
const char* CauseField(Cause cause);  // its JSON field

}  // namespace inspect
