// The host's markers: a buffer edge writes the summary of the period it
// closes, the others a line of their own. From the first marker on, every
// event gets its line.
#include "analysis/event_payload.h"
#include "analysis/trace_log_manager.h"

namespace {

enum : ULONG {
    BufferEdgeCode = 1,
    VideoSyncCode = 2,
    DeckStartCode = 3,
    DeckStopCode = 4,
    EngineErrorCode = 5,
};

}  // namespace

void CTraceLogManager::HandleDiagnosticEvent(const EVENT_TRACE* event)
{
    ULONG code = 0;
    if (ReadPayloadValue(event, offsetof(DiagnosticEventPayload, EventCode), code)) {
        ReportStream& out = *Settings.ReportFile;
        switch (code) {
        case BufferEdgeCode:
            WritePeriodSummary(event);
            break;
        case VideoSyncCode:
            WriteTimePrefix(event);
            out.WriteText("KSV_DIAG_EVENT_VSYNC");
            out.LineEnd();
            break;
        case DeckStartCode:
            WriteTimePrefix(event);
            out.WriteText("KSV_DIAG_EVENT_DECK_START");
            out.LineEnd();
            break;
        case DeckStopCode:
            WriteTimePrefix(event);
            out.WriteText("KSV_DIAG_EVENT_DECK_STOP");
            out.LineEnd();
            break;
        case EngineErrorCode:
            WriteTimePrefix(event);
            out.WriteText("KSV_DIAG_EVENT_VEXO_ERROR");
            out.LineEnd();
            break;
        default:
            // "UNKNOWN ZENT KESTOV EVENT! %d\n": a code above 2^31 - 1 shows negative.
            WriteTimePrefix(event);
            out.WriteText("UNKNOWN ZENT KESTOV EVENT! ");
            out.WriteAsInt32(code);
            out.LineEnd();
            break;
        }
        out.Flush();
    }
    // A payload too short for the code is counted all the same.
    ++Counts.DiagnosticEventCount;
    // Only after the marker's own line, which thus goes without a time
    // prefix when it is the report's first marker.
    Progress.DetailOutputEnabled = true;
}
