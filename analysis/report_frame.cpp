// The report's frame: the header naming the trace files, the footer with the
// tallies, and the time prefix of every per-event line.
#include "analysis/trace_log_manager.h"

namespace {

// "\n\n" and a rule of 80 dashes, then "\n".
void WriteRule(ReportStream& out)
{
    out.LineEnd();
    out.LineEnd();
    out.WriteText("--------------------------------------------------------------------------------");
    out.LineEnd();
}

}  // namespace

void CTraceLogManager::WriteReportHeader()
{
    // "\n**** Kestov Log File ***\n\n", then "Processing events from : %s\n"
    // for each file.
    ReportStream& out = *ReportFile;
    out.LineEnd();
    out.WriteText("**** Kestov Log File ***");
    out.LineEnd();
    out.LineEnd();
    for (ULONG slot = 0; slot < LogFileCount; ++slot) {
        out.WriteText("Processing events from : ");
        out.WriteWide(LogFiles[slot]->LogFileName);
        out.LineEnd();
    }
    WriteRule(out);
    out.Flush();
}

void CTraceLogManager::WriteReportFooter()
{
    // Every count through "%d", so that one above 2^31 - 1 shows negative.
    ReportStream& out = *ReportFile;
    WriteRule(out);
    out.WriteText("Processed ");
    out.WriteAsInt32(BufferCount);
    out.WriteText(" buffers, ");
    out.WriteAsInt32(EventCount);
    out.WriteText(" events.");
    out.LineEnd();
    out.WriteText("A total of ");
    out.WriteAsInt32(LostEventCount);
    out.WriteText(" events were lost.");
    out.LineEnd();
    out.WriteText("There were ");
    out.WriteAsInt32(ThreadEventCount);
    out.WriteText(" thread events, ");
    out.WriteAsInt32(InterruptEventCount);
    out.WriteText(" ISR/DPC events, ");
    out.WriteAsInt32(DiagnosticEventCount);
    out.WriteText(" Zent events.");
    out.LineEnd();
    out.WriteText("There were ");
    out.WriteAsInt32(UnknownEventCount);
    out.WriteText(" unknown events.");
    out.LineEnd();
    out.Flush();
}

void CTraceLogManager::WriteTimePrefix(const EVENT_TRACE* event)
{
    const auto timeStamp = static_cast<ULONG64>(event->Header.TimeStamp.QuadPart);
    const ULONG64 value =
        (BufferEdgeTime != 0 && BufferEdgeTime <= timeStamp) ? timeStamp - BufferEdgeTime : timeStamp;
    if (!DetailOutputEnabled) {
        return;
    }
    // "%.0fus: "
    ReportFile->WriteFixed(TicksToMicroseconds(value), 0);
    ReportFile->WriteText("us: ");
}
