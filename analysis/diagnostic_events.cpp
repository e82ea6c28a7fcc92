#include "analysis/event_payload.h"
#include "analysis/loaded_image_list.h"
#include "analysis/running_thread_table.h"
#include "analysis/trace_log_manager.h"
#include "control/diagnostics.h"
#include "control/thread_name_table.h"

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

}  // namespace

void CTraceLogManager::HandleDiagnosticEvent(const EVENT_TRACE* event)
{
    ULONG code = 0;
    if (ReadPayloadValue(event, 0, code)) {
        switch (code) {
        case BufferEdgeCode:
            WritePeriodSummary(event);
            break;
        case VideoSyncCode:
            WriteTimePrefix(event);
            ReportFile->Print("KSV_DIAG_EVENT_VSYNC\n");
            break;
        case DeckStartCode:
            WriteTimePrefix(event);
            ReportFile->Print("KSV_DIAG_EVENT_DECK_START\n");
            break;
        case DeckStopCode:
            WriteTimePrefix(event);
            ReportFile->Print("KSV_DIAG_EVENT_DECK_STOP\n");
            break;
        case EngineErrorCode:
            WriteTimePrefix(event);
            ReportFile->Print("KSV_DIAG_EVENT_VEXO_ERROR\n");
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

    ReportFile->Print("\t*** ISR time this period was %.0f us (%.0f percent of period):\n",
                      TicksToMicroseconds(IsrPeriodTicks), PercentOfPeriod(IsrPeriodTicks, period));
    for (ULONG entry = 0; entry < IsrRoutineTimes.EntryCount; ++entry) {
        const ULONG routine = IsrRoutineTimes.Routines[entry];
        const double microseconds = TicksToMicroseconds(IsrRoutineTimes.TickSums[entry]);
        if (const WCHAR* image = FindImageName(routine)) {
            ReportFile->Print("\t\t ISR: %s -> %.0f us\n", image, microseconds);
        } else {
            ReportFile->Print("\t\t ISR: 0x%08lx -> %.0f us\n", routine, microseconds);
        }
    }

    ReportFile->Print("\t*** DPC time this period was %.0f us (%.0f percent of period):\n",
                      TicksToMicroseconds(DpcPeriodTicks), PercentOfPeriod(DpcPeriodTicks, period));
    for (ULONG entry = 0; entry < DpcRoutineTimes.EntryCount; ++entry) {
        const ULONG routine = DpcRoutineTimes.Routines[entry];
        const double microseconds = TicksToMicroseconds(DpcRoutineTimes.TickSums[entry]);
        if (const WCHAR* image = FindImageName(routine)) {
            ReportFile->Print("\t\t DPC: %s -> %.0f us\n", image, microseconds);
        } else {
            ReportFile->Print("\t\t DPC: 0x%08lx -> %.0f us\n", routine, microseconds);
        }
    }

    if (TimerDpcPeriodTicks != 0) {
        ReportFile->Print("\t*** Timer DPC time this period was %.0f us (%.0f percent of period):\n",
                          TicksToMicroseconds(TimerDpcPeriodTicks), PercentOfPeriod(TimerDpcPeriodTicks, period));
        for (ULONG entry = 0; entry < TimerDpcRoutineTimes.EntryCount; ++entry) {
            const ULONG routine = TimerDpcRoutineTimes.Routines[entry];
            const double microseconds = TicksToMicroseconds(TimerDpcRoutineTimes.TickSums[entry]);
            // The name form reads TDCP, the address form TDPC: both are the
            // report's established text.
            if (const WCHAR* image = FindImageName(routine)) {
                ReportFile->Print("\t\t TDCP: %s -> %.0f us\n", image, microseconds);
            } else {
                ReportFile->Print("\t\t TDPC: 0x%08lx -> %.0f us\n", routine, microseconds);
            }
        }
    }
    ReportFile->Print("\n");

    BufferEdgeTime = edgeTime;
    ResetPeriodStatistics();
    ReportFile->Print("VEXO_BUFFER_EDGE @ time %I64d\n", BufferEdgeTime);

    WriteTimePrefix(event);
    ReportFile->Print("Threads running: ");
    for (ULONG slot = 0; slot < RunningThreadSlotCount; ++slot) {
        const ULONG threadId = RunningThreadTable[slot].ThreadId;
        if (threadId == EmptyThreadSlot) {
            continue;
        }
        if (const char* name = LookupThreadName(threadId)) {
            ReportFile->Print("tid=%04lx (%S)", threadId, name);
        } else {
            ReportFile->Print("tid=%04lx", threadId);
        }
        if (slot + 1 < RunningThreadSlotCount && RunningThreadTable[slot + 1].ThreadId != EmptyThreadSlot) {
            ReportFile->Print(", ");
        }
    }
    ReportFile->Print("\n");
}
