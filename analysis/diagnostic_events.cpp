#include "analysis/event_payload.h"
#include "analysis/loaded_image_list.h"
#include "analysis/running_thread_table.h"
#include "analysis/trace_log_manager.h"
#include "names/thread_name_table.h"

namespace {

enum : ULONG {
    BufferEdgeCode = 1,
    VideoSyncCode = 2,
    DeckStartCode = 3,
    DeckStopCode = 4,
    EngineErrorCode = 5,
};

// Share of the period in percent; a period of 0 ticks has no share to give.
double PercentOfPeriod(ULONG ticks, double periodTicks)
{
    return periodTicks == 0 ? 0.0 : static_cast<double>(ticks) / periodTicks * 100;
}

// The lines of one kind of routine in a period summary. A routine line is
// "<NamedRoutine>%s -> %.0f us\n" or "<AddressedRoutine>%08lx -> %.0f us\n":
// one per routine of the period, so written directly.
struct KindSummaryForms {
    const char* Heading;
    const char* NamedRoutine;
    const char* AddressedRoutine;
};

constexpr KindSummaryForms IsrSummary = {
    "\t*** ISR time this period was %.0f us (%.0f percent of period):\n",
    "\t\t ISR: ",
    "\t\t ISR: 0x",
};
constexpr KindSummaryForms DpcSummary = {
    "\t*** DPC time this period was %.0f us (%.0f percent of period):\n",
    "\t\t DPC: ",
    "\t\t DPC: 0x",
};
// The name form reads TDCP, the address form TDPC: both are the report's
// established text.
constexpr KindSummaryForms TimerDpcSummary = {
    "\t*** Timer DPC time this period was %.0f us (%.0f percent of period):\n",
    "\t\t TDCP: ",
    "\t\t TDPC: 0x",
};

// The heading with the kind's total and share, then one line per routine in
// the order the routines first ran, named by the image that holds it.
void WriteKindSummary(CTraceLogManager& manager, const KindSummaryForms& forms, ULONG kindTicks,
                      const RoutineTimeTable& table, double period)
{
    ReportStream& out = *manager.ReportFile;
    out.Print(forms.Heading, manager.TicksToMicroseconds(kindTicks), PercentOfPeriod(kindTicks, period));
    for (ULONG entry = 0; entry < table.EntryCount; ++entry) {
        const ULONG routine = table.Routines[entry];
        if (const WCHAR* image = FindImageName(routine)) {
            out.Write(forms.NamedRoutine);
            out.WriteWide(image);
        } else {
            out.Write(forms.AddressedRoutine);
            out.WriteHex(routine, 8);
        }
        out.WriteText(" -> ");
        out.WriteFixed(manager.TicksToMicroseconds(table.TickSums[entry]), 0);
        out.WriteText(" us");
        out.LineEnd();
    }
}

}  // namespace

void CTraceLogManager::HandleDiagnosticEvent(const EVENT_TRACE* event)
{
    ULONG code = 0;
    if (ReadPayloadValue(event, offsetof(DiagnosticEventPayload, EventCode), code)) {
        switch (code) {
        case BufferEdgeCode:
            WritePeriodSummary(event);
            break;
        case VideoSyncCode:
            WriteTimePrefix(event);
            ReportFile->WriteText("KSV_DIAG_EVENT_VSYNC");
            ReportFile->LineEnd();
            break;
        case DeckStartCode:
            WriteTimePrefix(event);
            ReportFile->WriteText("KSV_DIAG_EVENT_DECK_START");
            ReportFile->LineEnd();
            break;
        case DeckStopCode:
            WriteTimePrefix(event);
            ReportFile->WriteText("KSV_DIAG_EVENT_DECK_STOP");
            ReportFile->LineEnd();
            break;
        case EngineErrorCode:
            WriteTimePrefix(event);
            ReportFile->WriteText("KSV_DIAG_EVENT_VEXO_ERROR");
            ReportFile->LineEnd();
            break;
        default:
            WriteTimePrefix(event);
            ReportFile->Print("UNKNOWN ZENT KESTOV EVENT! %d\n", code);
            break;
        }
        ReportFile->Flush();
    }
    // A payload too short for the code is counted all the same.
    ++DiagnosticEventCount;
}

void CTraceLogManager::WritePeriodSummary(const EVENT_TRACE* event)
{
    const ULONG64 edgeTime = EventTime(event);
    if (BufferEdgeTime == 0) {
        // The first edge opens the first period; what came before belongs to
        // no period and is dropped unprinted.
        ResetPeriodStatistics();
        DetailOutputEnabled = true;
        BufferEdgeTime = edgeTime;
        return;
    }

    // Modulo 2^32, so a wrap of the low half between two edges still gives
    // their distance.
    const ULONG periodTicks = static_cast<ULONG>(edgeTime) - static_cast<ULONG>(BufferEdgeTime);
    const auto period = static_cast<double>(periodTicks);
    // With the registry's clock (no rate from the trace, or the same one) the
    // millisecond divisor is the 32-bit product of ProcessorMHz and 1000; with
    // the trace's own rate it is that rate in ticks per millisecond.
    const bool registryClock =
        !(TicksPerMicrosecond > 0) || TicksPerMicrosecond == static_cast<double>(ProcessorMHz);
    const double ticksPerMillisecond = registryClock
                                           ? static_cast<double>(static_cast<ULONG>(ProcessorMHz * 1000u))
                                           : TicksPerMicrosecond * 1000;
    ReportFile->Print("\n\t*** VEXO Period was %d ticks/%.0f us/%.02f ms\n", periodTicks,
                      TicksToMicroseconds(periodTicks), period / ticksPerMillisecond);

    WriteKindSummary(*this, IsrSummary, IsrPeriodTicks, IsrRoutineTimes, period);
    WriteKindSummary(*this, DpcSummary, DpcPeriodTicks, DpcRoutineTimes, period);
    // Timer DPCs only appear in a period that had some.
    if (TimerDpcPeriodTicks != 0) {
        WriteKindSummary(*this, TimerDpcSummary, TimerDpcPeriodTicks, TimerDpcRoutineTimes, period);
    }
    ReportFile->Print("\n");

    BufferEdgeTime = edgeTime;
    ResetPeriodStatistics();
    ReportFile->Print("VEXO_BUFFER_EDGE @ time %I64d\n", BufferEdgeTime);

    WriteTimePrefix(event);
    ReportFile->Print("Threads running: ");
    // Processors in order; those that have had no switch yet leave a gap
    // in the slots, not in the list.
    bool first = true;
    for (const RunningThreadSlot& slot : RunningThreadTable) {
        const ULONG threadId = slot.ThreadId;
        if (threadId == EmptyThreadSlot) {
            continue;
        }
        if (!first) {
            ReportFile->Print(", ");
        }
        first = false;
        if (const char* name = LookupThreadName(threadId)) {
            ReportFile->Print("tid=%04lx (%S)", threadId, name);
        } else {
            ReportFile->Print("tid=%04lx", threadId);
        }
    }
    ReportFile->Print("\n");
}
