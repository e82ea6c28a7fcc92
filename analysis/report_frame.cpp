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
    ReportStream& out = *Settings.ReportFile;
    out.LineEnd();
    out.WriteText("**** Kestov Log File ***");
    out.LineEnd();
    out.LineEnd();
    for (ULONG slot = 0; slot < Files.LogFileCount; ++slot) {
        out.WriteText("Processing events from : ");
        out.WriteWide(Files.LogFiles[slot]->LogFileName);
        out.LineEnd();
    }
    WriteRule(out);
    out.Flush();
}

void CTraceLogManager::WriteReportFooter()
{
    // Every count through "%d", so that one above 2^31 - 1 shows negative.
    ReportStream& out = *Settings.ReportFile;
    WriteRule(out);
    out.WriteText("Processed ");
    out.WriteAsInt32(Counts.BufferCount);
    out.WriteText(" buffers, ");
    out.WriteAsInt32(Counts.EventCount);
    out.WriteText(" events.");
    out.LineEnd();
    out.WriteText("A total of ");
    out.WriteAsInt32(Counts.LostEventCount);
    out.WriteText(" events were lost.");
    out.LineEnd();
    out.WriteText("There were ");
    out.WriteAsInt32(Counts.ThreadEventCount);
    out.WriteText(" thread events, ");
    out.WriteAsInt32(Counts.InterruptEventCount);
    out.WriteText(" ISR/DPC events, ");
    out.WriteAsInt32(Counts.DiagnosticEventCount);
    out.WriteText(" Zent events.");
    out.LineEnd();
    out.WriteText("There were ");
    out.WriteAsInt32(Counts.UnknownEventCount);
    out.WriteText(" unknown events.");
    out.LineEnd();
    out.Flush();
}

void CTraceLogManager::WriteTimePrefix(const EVENT_TRACE* event)
{
    const auto timeStamp = static_cast<ULONG64>(event->Header.TimeStamp.QuadPart);
    const ULONG64 edge = Progress.BufferEdgeTime;
    const ULONG64 value = (edge != 0 && edge <= timeStamp) ? timeStamp - edge : timeStamp;
    if (!Progress.DetailOutputEnabled) {
        return;
    }
    // "%.0fus: "
    Settings.ReportFile->WriteFixed(TicksToMicroseconds(value), 0);
    Settings.ReportFile->WriteText("us: ");
}
