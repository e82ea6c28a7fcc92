// The summary that a buffer edge writes of the period it closes: its length,
// the time of ISRs, DPCs and timer DPCs with a line per routine, and the
// threads then running.
#include "analysis/event_payload.h"
#include "analysis/trace_log_manager.h"
#include "names/report_name_form.h"
#include "names/thread_name_table.h"

namespace {

// Share of the period in percent; a period of 0 ticks has no share to give.
double PercentOfPeriod(ULONG ticks, double periodTicks)
{
    return periodTicks == 0 ? 0.0 : static_cast<double>(ticks) / periodTicks * 100;
}

// The lines of one kind of routine: the heading
// "<Heading>%.0f us (%.0f percent of period):\n", then per routine
// "<NamedRoutine>%s -> %.0f us\n" or "<AddressedRoutine>%08lx -> %.0f us\n".
struct KindSummaryForms {
    const char* Heading;
    const char* NamedRoutine;
    const char* AddressedRoutine;
};

constexpr KindSummaryForms IsrSummary = {
    "\t*** ISR time this period was ",
    "\t\t ISR: ",
    "\t\t ISR: 0x",
};
constexpr KindSummaryForms DpcSummary = {
    "\t*** DPC time this period was ",
    "\t\t DPC: ",
    "\t\t DPC: 0x",
};
// The name form reads TDCP, the address form TDPC: both are the report's
// established text.
constexpr KindSummaryForms TimerDpcSummary = {
    "\t*** Timer DPC time this period was ",
    "\t\t TDCP: ",
    "\t\t TDPC: 0x",
};

// The heading with the kind's total and share, then one line per routine in
// the order the routines first ran, named by the image that holds it.
void WriteKindSummary(const ReportSettings& settings, const LoadedImageList& images, const KindSummaryForms& forms,
                      ULONG kindTicks, const RoutineTimeTable& table, double period)
{
    ReportStream& out = *settings.ReportFile;
    out.WriteNarrow(forms.Heading);
    out.WriteFixed(settings.TicksToMicroseconds(kindTicks), 0);
    out.WriteText(" us (");
    out.WriteFixed(PercentOfPeriod(kindTicks, period), 0);
    out.WriteText(" percent of period):");
    out.LineEnd();
    for (ULONG entry = 0; entry < table.EntryCount; ++entry) {
        const ULONG routine = table.Routines[entry];
        if (const WCHAR* image = images.FindImageName(routine)) {
            out.WriteNarrow(forms.NamedRoutine);
            out.WriteWide(image);
        } else {
            out.WriteNarrow(forms.AddressedRoutine);
            out.WriteHex(routine, 8);
        }
        out.WriteText(" -> ");
        out.WriteFixed(settings.TicksToMicroseconds(table.TickSums[entry]), 0);
        out.WriteText(" us");
        out.LineEnd();
    }
}

}  // namespace

void CTraceLogManager::WritePeriodSummary(const EVENT_TRACE* event)
{
    const ULONG64 edgeTime = EventTime(event);
    if (Settings.Schedule != nullptr) {
        Settings.Schedule->Edge(edgeTime);
    }
    if (Progress.BufferEdgeTime == 0) {
        // The first edge opens the first period; what came before belongs to
        // no period and is dropped unprinted.
        Period.Reset();
        Progress.DetailOutputEnabled = true;
        Progress.BufferEdgeTime = edgeTime;
        return;
    }

    // Modulo 2^32, so a wrap of the low half between two edges still gives
    // their distance.
    const ULONG periodTicks = static_cast<ULONG>(edgeTime) - static_cast<ULONG>(Progress.BufferEdgeTime);
    const auto period = static_cast<double>(periodTicks);
    // With the registry's clock (no rate from the trace, or the same one) the
    // millisecond divisor is the 32-bit product of ProcessorMHz and 1000; with
    // the trace's own rate it is that rate in ticks per millisecond.
    const ULONG processorMHz = Settings.ProcessorMHz;
    const double traceRate = Settings.TicksPerMicrosecond;
    const bool registryClock = !(traceRate > 0) || traceRate == static_cast<double>(processorMHz);
    const double ticksPerMillisecond =
        registryClock ? static_cast<double>(static_cast<ULONG>(processorMHz * 1000u)) : traceRate * 1000;
    // "\n\t*** VEXO Period was %d ticks/%.0f us/%.02f ms\n": 2^31 ticks and
    // more show as a negative count.
    ReportStream& out = *Settings.ReportFile;
    out.LineEnd();
    out.WriteText("\t*** VEXO Period was ");
    out.WriteAsInt32(periodTicks);
    out.WriteText(" ticks/");
    out.WriteFixed(TicksToMicroseconds(periodTicks), 0);
    out.WriteText(" us/");
    out.WriteFixed(period / ticksPerMillisecond, 2);
    out.WriteText(" ms");
    out.LineEnd();

    WriteKindSummary(Settings, Images, IsrSummary, Period.IsrPeriodTicks, Period.IsrRoutineTimes, period);
    WriteKindSummary(Settings, Images, DpcSummary, Period.DpcPeriodTicks, Period.DpcRoutineTimes, period);
    // Timer DPCs only appear in a period that had some.
    if (Period.TimerDpcPeriodTicks != 0) {
        WriteKindSummary(Settings, Images, TimerDpcSummary, Period.TimerDpcPeriodTicks, Period.TimerDpcRoutineTimes,
                         period);
    }
    out.LineEnd();

    Progress.BufferEdgeTime = edgeTime;
    Period.Reset();
    // "VEXO_BUFFER_EDGE @ time %I64d\n": the raw ticks, read as signed.
    out.WriteText("VEXO_BUFFER_EDGE @ time ");
    out.WriteAsInt64(Progress.BufferEdgeTime);
    out.LineEnd();

    WriteTimePrefix(event);
    out.WriteText("Threads running: ");
    // Processors in order; those that have had no switch yet leave a gap
    // in the slots, not in the list: "tid=%04lx (%S)" or "tid=%04lx" each,
    // ", " between.
    bool first = true;
    for (const RunningThreadSlot& slot : RunningThreads) {
        const ULONG threadId = slot.ThreadId;
        if (threadId == EmptyThreadSlot) {
            continue;
        }
        if (!first) {
            out.WriteText(", ");
        }
        first = false;
        out.WriteText("tid=");
        out.WriteHex(threadId, 4);
        if (const char* name = LookupThreadName(threadId)) {
            // In its report form: no name ends the line or forges an entry.
            char form[ReportNameFormBytes];
            FormReportName(name, form);
            out.WriteText(" (");
            out.WriteNarrow(form);
            out.WriteText(")");
        }
    }
    out.LineEnd();
}
