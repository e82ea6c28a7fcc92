// Wake-ups and thread names: the report has no line for them, the schedule
// beside it does.
#include <climits>

#include "analysis/event_payload.h"
#include "analysis/trace_log_manager.h"

namespace {

// A zero-terminated UTF-16 name from `offset`, as ASCII with '?' for what is
// not, cut at the schedule's name length; returns the offset after its
// terminator, or 0 when the payload holds none.
size_t ReadWideName(const EVENT_TRACE* event, size_t offset, char (&name)[ScheduleNameCapacity + 1])
{
    size_t length = 0;
    for (;; offset += 2) {
        uint16_t unit = 0;
        if (!ReadPayloadValue(event, offset, unit)) {
            name[length] = 0;
            return 0;
        }
        if (unit == 0) {
            name[length] = 0;
            return offset + 2;
        }
        if (length < ScheduleNameCapacity) {
            name[length++] = unit < 0x80 ? static_cast<char>(unit) : '?';
        }
    }
}

}  // namespace

void CTraceLogManager::HandleReadyThread(const EVENT_TRACE* event)
{
    ScheduleWake wake{};
    if (Settings.Schedule == nullptr || !Progress.DetailOutputEnabled ||
        !ReadPayloadValue(event, offsetof(ReadyThreadPayload, TThreadId), wake.WokenThreadId)) {
        return;
    }
    wake.Time = EventTime(event);
    wake.WakerThreadId = event->Header.ThreadId;
    wake.WakerProcessor = event->BufferContext.ProcessorNumber;
    if (!ReadPayloadValue(event, offsetof(ReadyThreadPayload, TargetProcessor), wake.TargetProcessor)) {
        wake.TargetProcessor = ScheduleUnknown;
    }
    Settings.Schedule->Wake(wake);
}

void CTraceLogManager::HandleThreadName(const EVENT_TRACE* event)
{
    ScheduleThread thread{};
    if (Settings.Schedule == nullptr ||
        !ReadPayloadValue(event, offsetof(ThreadNamePayload, ProcessId), thread.ProcessId) ||
        !ReadPayloadValue(event, offsetof(ThreadNamePayload, TThreadId), thread.ThreadId)) {
        return;
    }
    char threadName[ScheduleNameCapacity + 1];
    char processName[ScheduleNameCapacity + 1] = {};
    thread.Policy = -1;
    thread.Priority = INT32_MIN;
    const size_t tail = ReadWideName(event, sizeof(ThreadNamePayload), threadName);
    ThreadNameTail fields{};
    if (tail != 0 && ReadPayloadValue(event, tail, fields)) {
        thread.Policy = fields.Policy;
        thread.Priority = fields.Priority;
        ReadWideName(event, tail + sizeof fields, processName);
    }
    thread.ThreadName = threadName;
    thread.ProcessName = processName;
    Settings.Schedule->Thread(thread);
}
