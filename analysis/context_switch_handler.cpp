// Thread context switches: how long the switched-out thread ran on its
// processor, and the line of every switch.
#include "analysis/event_payload.h"
#include "analysis/trace_log_manager.h"
#include "names/report_name_form.h"
#include "names/thread_name_table.h"

namespace {

// "tid=0x%04lx (%S)", or "tid=0x%04lx" for a thread without a name; the
// name in its report form, which cannot end the line or close early.
void WriteThread(ReportStream& out, ULONG threadId, const char* name)
{
    out.WriteText("tid=0x");
    out.WriteHex(threadId, 4);
    if (name != nullptr) {
        char form[ReportNameFormBytes];
        FormReportName(name, form);
        out.WriteText(" (");
        out.WriteNarrow(form);
        out.WriteText(")");
    }
}

}  // namespace

void CTraceLogManager::HandleContextSwitch(const EVENT_TRACE* event)
{
    ULONG newThreadId = 0;
    ULONG oldThreadId = 0;
    if (!ReadPayloadValue(event, offsetof(ContextSwitchPayload, NewThreadId), newThreadId) ||
        !ReadPayloadValue(event, offsetof(ContextSwitchPayload, OldThreadId), oldThreadId)) {
        // Too short to name both threads: counted, nothing else.
        ++Counts.ThreadEventCount;
        return;
    }

    WriteTimePrefix(event);

    // The switch happened on the processor that recorded it: that
    // processor's slot holds the thread it switched out, unless a switch
    // between the two was lost (then nothing is known of the run).
    RunningThreadSlot& slot = RunningThreads[event->BufferContext.ProcessorNumber];
    const ULONG64 now = EventTime(event);
    ULONG64 runTicks = 0;
    // An event earlier than the switch-in can only come out of time order,
    // which the order check has already flagged; a wrapped difference of
    // nearly 2^64 ticks would mislead, so such a run shows as 0.
    if (slot.ThreadId != EmptyThreadSlot && slot.ThreadId == oldThreadId && now >= slot.SwitchInTime) {
        runTicks = now - slot.SwitchInTime;
    }
    slot.ThreadId = newThreadId;
    slot.SwitchInTime = now;
    const double runMicroseconds = TicksToMicroseconds(runTicks);

    if (Progress.DetailOutputEnabled) {
        const char* oldName = LookupThreadName(oldThreadId);
        const char* newName = LookupThreadName(newThreadId);
        // "CSWITCH: tid=0x%04lx (%S) " or "CSWITCH: tid=0x%04lx ", then
        // "ran for %.0f us, yielded to ", then "tid=0x%04lx (%S)\n" or
        // "tid=0x%04lx\n": the line of every switch, so written directly.
        ReportStream& out = *Settings.ReportFile;
        out.WriteText("CSWITCH: ");
        WriteThread(out, oldThreadId, oldName);
        out.WriteText(" ran for ");
        out.WriteFixed(runMicroseconds, 0);
        out.WriteText(" us, yielded to ");
        WriteThread(out, newThreadId, newName);
        out.LineEnd();
        if (Settings.Schedule != nullptr) {
            ScheduleSwitch change{};
            change.Time = now;
            change.Processor = event->BufferContext.ProcessorNumber;
            change.OldThreadId = oldThreadId;
            change.NewThreadId = newThreadId;
            change.Known = event->MofLength >= sizeof(ContextSwitchPayload) &&
                           ReadPayloadValue(event, offsetof(ContextSwitchPayload, OldThreadState), change.OldThreadState) &&
                           ReadPayloadValue(event, offsetof(ContextSwitchPayload, OldThreadWaitMode), change.OldThreadWaitMode) &&
                           ReadPayloadValue(event, offsetof(ContextSwitchPayload, OldThreadWaitReason), change.OldThreadWaitReason) &&
                           ReadPayloadValue(event, offsetof(ContextSwitchPayload, OldThreadPriority), change.OldThreadPriority) &&
                           ReadPayloadValue(event, offsetof(ContextSwitchPayload, NewThreadPriority), change.NewThreadPriority);
            Settings.Schedule->Switch(change);
        }
    }

    ++Counts.ThreadEventCount;
}
