// PerfInfo events, of every type: ISRs, DPCs and timer DPCs add their time to
// the period; every type writes its line.
#include "analysis/event_payload.h"
#include "analysis/trace_log_manager.h"

namespace {

// "PERFINFO(<type>)" for a PerfInfo type without a label of its own, so that
// the reader still sees which type it was.
void MakeUnlabelledTypeName(char (&label)[16], UCHAR type)
{
    const char prefix[] = "PERFINFO(";
    size_t used = 0;
    for (const char* p = prefix; *p != 0; ++p) {
        label[used++] = *p;
    }
    char digits[3];
    size_t count = 0;
    unsigned value = type;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) {
        label[used++] = digits[--count];
    }
    label[used++] = ')';
    label[used] = 0;
}

}  // namespace

void CTraceLogManager::HandleInterruptEvent(const EVENT_TRACE* event)
{
    ULONG64 initialTime = 0;
    ULONG routine = 0;
    // The ISR's payload begins with a DPC's fields: one read serves all three.
    // Routine's first 4 bytes are its low half (little-endian), all that the
    // 32-bit routine tables keep.
    if (!ReadPayloadValue(event, offsetof(DpcPayload, InitialTime), initialTime) ||
        !ReadPayloadValue(event, offsetof(DpcPayload, Routine), routine)) {
        // Too short for the start time and the routine: counted, nothing else.
        ++Counts.InterruptEventCount;
        return;
    }

    // Modulo 2^64: a start after the end gives a huge duration, never a
    // negative one.
    const ULONG64 difference = EventTime(event) - initialTime;
    const double duration = TicksToMicroseconds(difference);
    const auto ticks = static_cast<ULONG>(difference);

    char unlabelled[16];
    const char* label = nullptr;
    ULONG* periodTotal = nullptr;
    RoutineTimeTable* routineTimes = nullptr;
    switch (event->Header.Class.Type) {
    case IsrEventType:
        label = "ISR";
        periodTotal = &Period.IsrPeriodTicks;
        routineTimes = &Period.IsrRoutineTimes;
        break;
    case DpcEventType:
        label = "DPC";
        periodTotal = &Period.DpcPeriodTicks;
        routineTimes = &Period.DpcRoutineTimes;
        break;
    case TimerDpcEventType:
        label = "TIMERDPC";
        periodTotal = &Period.TimerDpcPeriodTicks;
        routineTimes = &Period.TimerDpcRoutineTimes;
        break;
    default:
        MakeUnlabelledTypeName(unlabelled, event->Header.Class.Type);
        label = unlabelled;
        break;
    }

    if (periodTotal != nullptr) {
        // The total grows even when the table is full.
        *periodTotal += ticks;
        AddRoutineTicks(*routineTimes, routine, ticks);
    }

    if (Progress.DetailOutputEnabled) {
        WriteTimePrefix(event);
        // "%s: Duration=%.0f us, Driver=%s, Routine=%08lx\n" with the image,
        // else "%s: Duration=%.0f us, Routine=0x%08lx\n": the line of every
        // interrupt and DPC, so written directly.
        ReportStream& out = *Settings.ReportFile;
        out.WriteNarrow(label);
        out.WriteText(": Duration=");
        out.WriteFixed(duration, 0);
        if (const WCHAR* image = Images.FindImageName(routine)) {
            out.WriteText(" us, Driver=");
            out.WriteWide(image);
            out.WriteText(", Routine=");
        } else {
            out.WriteText(" us, Routine=0x");
        }
        out.WriteHex(routine, 8);
        out.LineEnd();
    }

    ++Counts.InterruptEventCount;
}
