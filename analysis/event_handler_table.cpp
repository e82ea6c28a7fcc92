#include "analysis/event_handler_table.h"

#include "events/kernel_events.h"
#include "platform/event_class_guids.h"

namespace {

// Looked through in order, the first match wins: a class's rows for single
// types come before its row for any type.
constexpr EventHandlerRow EventHandlers[] = {
    {EventTraceGuid, LogFileHeaderEventType, false, &CTraceLogManager::HandleLogFileHeader},
    {ThreadGuid, ContextSwitchEventType, true, &CTraceLogManager::HandleContextSwitch},
    // The schedule's wake-ups and names; the report has no line for them.
    {ThreadGuid, ReadyThreadEventType, true, &CTraceLogManager::HandleReadyThread},
    {ThreadGuid, ThreadNameEventType, true, &CTraceLogManager::HandleThreadName},
    // Thread start, end and the others: the run times need only the switches.
    {ThreadGuid, AnyEventType, true, nullptr},
    // ISRs, DPCs, timer DPCs, and the other types a line of their own.
    {PerfInfoGuid, AnyEventType, true, &CTraceLogManager::HandleInterruptEvent},
    {DiagnosticEventClassGuid, AnyEventType, true, &CTraceLogManager::HandleDiagnosticEvent},
    {ImageLoadGuid, AnyEventType, true, &CTraceLogManager::HandleImageLoadEvent},
};

}  // namespace

const EventHandlerRow* FindEventHandler(const EVENT_TRACE_HEADER& header)
{
    for (const EventHandlerRow& row : EventHandlers) {
        if (SameGuid(header.Guid, row.ClassGuid) && (row.Type == AnyEventType || row.Type == header.Class.Type)) {
            return &row;
        }
    }
    return nullptr;
}
