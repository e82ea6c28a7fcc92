// StartTraceW, ControlTraceW and EnableTrace.
//
// EnableTrace, like RegisterTraceGuidsW, returns after the provider's
// control callback has run on the facility thread (bounded by a two-second
// wait), so that a caller may emit events right after it returns. A STOP
// returns after the disable requests were delivered and the log file is
// complete and closed.
#include "platform/posix/etw/facility/controller.h"

#include <sys/random.h>

#include <cstring>
#include <new>
#include <vector>

#include "platform/posix/etw/facility/buffer_pool.h"
#include "platform/posix/fault_injection.h"
#include "platform/posix/etw/facility/callback_dispatcher.h"
#include "platform/posix/etw/facility/clock.h"
#include "platform/posix/etw/facility/kernel_event_source.h"
#include "platform/posix/etw/facility/machine_info.h"
#include "platform/posix/etw/facility/provider_registry.h"
#include "platform/posix/etw/facility/session_writer.h"
#include "platform/posix/etw/facility/thread_identity.h"

namespace ksv_etw {

namespace {

struct Controller {
    // ControllerLock. Lock order (facility/README.md): first of the
    // facility's locks; under it the provider registry's, then the callback
    // dispatcher's. Never held while waiting for a delivery, a writer thread
    // or a kernel source.
    std::mutex Lock;
    SessionControl* Controls[MaxSessions] = {};
    uint32_t LastGeneration = 0;
    bool ShutDown = false;
};

// Never destroyed: sessions are stopped at exit through it.
Controller& TheController()
{
    static Controller* controller = new Controller;
    return *controller;
}

uint64_t NewFileId(uint32_t slot)
{
    uint64_t id = 0;
    if (getrandom(&id, sizeof id, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof id)) {
        id = ReadClock() ^ (static_cast<uint64_t>(CurrentProcessId()) << 32) ^ slot;
    }
    return id;
}

int FindRunningByName(const std::u16string& name)
{
    Controller& controller = TheController();
    const uint32_t self = CurrentProcessId();
    for (uint32_t i = 0; i < MaxSessions; ++i) {
        const SessionControl* control = controller.Controls[i];
        if (control != nullptr && control->State == SessionState::Running && control->OwnerProcessId == self &&
            SameSessionName(control->Config.Name, name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Every source, or none: the first error stops those already started.
ULONG StartKernelSources(const SessionControl& control)
{
    KernelSessionInfo info{};
    info.Handle = control.Handle;
    info.EnableFlags = control.Config.EnableFlags;
    std::memcpy(info.GroupMasks, control.Config.GroupMasks, sizeof info.GroupMasks);
    info.GroupMaskCount = control.Config.GroupMaskCount;
    size_t count = 0;
    KernelEventSource* const* sources = KernelEventSources(count);
    for (size_t i = 0; i < count; ++i) {
        ULONG result = ERROR_NOT_ENOUGH_MEMORY;
        try {
            result = sources[i]->Start(info);
        } catch (...) {
            // Counted as a failed start below: the caller then stops the
            // session instead of leaving it running behind an error.
        }
        if (result != ERROR_SUCCESS) {
            for (size_t j = 0; j < i; ++j) {
                sources[j]->Stop();
            }
            return result;
        }
    }
    return ERROR_SUCCESS;
}

ULONG KernelSourcesMayStart()
{
    size_t count = 0;
    KernelEventSource* const* sources = KernelEventSources(count);
    for (size_t i = 0; i < count; ++i) {
        const ULONG result = sources[i]->MayStart();
        if (result != ERROR_SUCCESS) {
            return result;
        }
    }
    return ERROR_SUCCESS;
}

void StopKernelSources()
{
    size_t count = 0;
    KernelEventSource* const* sources = KernelEventSources(count);
    for (size_t i = 0; i < count; ++i) {
        sources[i]->Stop();
    }
}

struct Statistics {
    uint32_t NumberOfBuffers;
    uint32_t FreeBuffers;
    uint32_t EventsLost;
    uint32_t BuffersWritten;
    uint32_t LogBuffersLost;
};

Statistics Snapshot(const SessionSlot& slot, const SessionControl& control)
{
    const PoolCounts counts = CountBuffers(slot);
    const uint64_t lost = TotalEventsLost(slot, control);
    return Statistics{counts.Usable, counts.Free, lost > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(lost),
                      control.BuffersWritten.load(std::memory_order_relaxed),
                      control.LogBuffersLost.load(std::memory_order_relaxed)};
}

void FillStatistics(PEVENT_TRACE_PROPERTIES properties, const Statistics& statistics)
{
    properties->NumberOfBuffers = statistics.NumberOfBuffers;
    properties->FreeBuffers = statistics.FreeBuffers;
    properties->EventsLost = statistics.EventsLost;
    properties->BuffersWritten = statistics.BuffersWritten;
    properties->LogBuffersLost = statistics.LogBuffersLost;
    properties->RealTimeBuffersLost = 0;
}

// The slot's session ends: its events are refused from here on, the writer
// closes the file (removing it when `discardFile` and this start made it),
// the name is released. Called without the lock, with the session in state
// Stopping. Returns the closing statistics.
Statistics FinishStop(uint32_t slotIndex, bool discardFile = false)
{
    SessionControl& control = ControlOf(slotIndex);
    SessionSlot& slot = SessionSlots[slotIndex];
    if (control.Config.IsKernelLogger) {
        StopKernelSources();
    }
    slot.ActiveGeneration.store(0, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(control.Mutex);
        control.DiscardFile = discardFile;
    }
    StopWriter(control);
    // The buffers are released by now; what they were is in NumberOfBuffers.
    Statistics statistics = Snapshot(slot, control);
    statistics.NumberOfBuffers = control.BuffersAtClose;
    statistics.FreeBuffers = control.BuffersAtClose;
    control.NameLock.Release();
    std::lock_guard<std::mutex> lock(ControllerLock());
    control.State = SessionState::Free;
    control.Handle = 0;
    return statistics;
}

// Undoes a start that failed after the slot was claimed.
void AbandonStart(uint32_t slotIndex, SessionControl& control)
{
    ReleaseBufferMemory(SessionSlots[slotIndex]);
    control.File.Discard();
    control.NameLock.Release();
    std::lock_guard<std::mutex> lock(ControllerLock());
    control.State = SessionState::Free;
}

// Everything of a start between claiming the slot and taking events: the
// name, the file, the settings, the buffers, the header and the writer. An
// error, or out of memory thrown from in here, leaves the undoing to the
// caller (AbandonStart); nothing after the writer's start can fail.
ULONG PrepareSession(uint32_t slotIndex, uint32_t generation, const SessionConfig& config)
{
    SessionControl& control = ControlOf(slotIndex);
    SessionSlot& slot = SessionSlots[slotIndex];

    // The name first: a second controller must not touch the first one's file.
    ULONG result = control.NameLock.Acquire(config.Name);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    result = control.File.Create(config.LogFilePath);
    if (result != ERROR_SUCCESS) {
        return result;
    }

    control.Config = config;
    control.Handle = MakeSessionHandle(slotIndex, generation);
    control.OwnerProcessId = CurrentProcessId();
    control.FileId = NewFileId(slotIndex);
    control.StartTime = ReadClock();
    control.PerfFreq = ClockFrequency();
    control.BootTime = BootTimeFileTime();
    control.StartThreadId = CurrentThreadId();
    control.Processors = ProcessorCount();
    control.CpuMHz = ProcessorMHz();
    control.TimerResolution = ClockResolution100ns();
    control.RingBuffers = RingBufferCount(config.MaximumFileSizeMB, config.BufferBytes);
    control.BuffersWritten.store(0, std::memory_order_relaxed);
    control.LogBuffersLost.store(0, std::memory_order_relaxed);
    control.EventsLostInBuffers.store(0, std::memory_order_relaxed);
    control.NextFileSequence = 1;
    control.BuffersAtClose = 0;

    ResetSlot(slot, generation, config.BufferBytes);
    for (uint32_t i = 0; i < config.MinimumBuffers; ++i) {
        if (!AddBuffer(slot, config.MaximumBuffers)) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    result = WriteLogHeader(slot, control, false);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    control.BuffersWritten.store(1, std::memory_order_relaxed);
    return StartWriter(slot, control);
}

ULONG Start(PTRACEHANDLE traceHandle, LPCWSTR instanceName, PEVENT_TRACE_PROPERTIES properties)
{
    SessionConfig config;
    ULONG result = ParseStartProperties(properties, instanceName, config);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    // As on Windows without elevation: no kernel logger for this process.
    if (config.IsKernelLogger) {
        result = KernelSourcesMayStart();
        if (result != ERROR_SUCCESS) {
            return result;
        }
    }
    Controller& controller = TheController();
    uint32_t slotIndex = MaxSessions;
    uint32_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(controller.Lock);
        if (controller.ShutDown) {
            return ERROR_NO_SYSTEM_RESOURCES;
        }
        for (uint32_t i = 0; i < MaxSessions; ++i) {
            SessionControl*& control = controller.Controls[i];
            if (control == nullptr) {
                control = new SessionControl;
            }
            if (control->State == SessionState::Free) {
                control->State = SessionState::Starting;
                slotIndex = i;
                break;
            }
        }
        if (slotIndex == MaxSessions) {
            return ERROR_NO_SYSTEM_RESOURCES;
        }
        controller.LastGeneration = controller.LastGeneration % MaxGeneration + 1;
        generation = controller.LastGeneration;
    }
    SessionControl& control = ControlOf(slotIndex);
    SessionSlot& slot = SessionSlots[slotIndex];
    try {
        result = PrepareSession(slotIndex, generation, config);
    } catch (...) {
        result = ERROR_NOT_ENOUGH_MEMORY;  // the slot is still the start's to undo
    }
    if (result != ERROR_SUCCESS) {
        AbandonStart(slotIndex, control);
        return result;
    }
    // Only now a buffer takes reservations: nothing after this can fail, so
    // no writer can be inside a buffer that a failed start frees.
    InstallNext(slot, 0, slot.Lanes[0].Cursor.load(std::memory_order_relaxed));  // the first writer's lane
    {
        std::lock_guard<std::mutex> lock(controller.Lock);
        control.State = SessionState::Running;
        slot.ActiveGeneration.store(generation, std::memory_order_release);
    }
    if (config.IsKernelLogger) {
        result = StartKernelSources(control);
        if (result != ERROR_SUCCESS) {
            {
                std::lock_guard<std::mutex> lock(controller.Lock);
                control.State = SessionState::Stopping;
            }
            // The caller never learns of the session, so nothing else
            // would remove its file: the start undoes it, as AbandonStart does.
            FinishStop(slotIndex, true);
            return result;
        }
    }
    WriteStartSettings(properties, config);
    *traceHandle = control.Handle;
    return ERROR_SUCCESS;
}

ULONG Control(TRACEHANDLE traceHandle, LPCWSTR instanceName, PEVENT_TRACE_PROPERTIES properties, ULONG code)
{
    if (properties == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    ULONG blockSize;
    std::memcpy(&blockSize, &properties->Wnode.BufferSize, sizeof blockSize);
    if (blockSize < sizeof(EVENT_TRACE_PROPERTIES)) {
        return ERROR_BAD_LENGTH;
    }
    if (code != EVENT_TRACE_CONTROL_QUERY && code != EVENT_TRACE_CONTROL_STOP &&
        code != EVENT_TRACE_CONTROL_FLUSH) {
        return ERROR_INVALID_PARAMETER;
    }
    std::u16string name;
    if (traceHandle == 0) {
        const long length = instanceName == nullptr ? -1 : BoundedLength(instanceName, MaxSessionNameLength);
        if (length <= 0) {
            return ERROR_INVALID_PARAMETER;
        }
        name.assign(instanceName, static_cast<size_t>(length));
    }
    int slotIndex;
    uint64_t ticket = 0;
    {
        std::lock_guard<std::mutex> lock(ControllerLock());
        slotIndex = traceHandle != 0 ? FindRunningSlot(traceHandle) : FindRunningByName(name);
        if (slotIndex < 0) {
            if (traceHandle != 0) {
                return ERROR_INVALID_HANDLE;
            }
            // Another process's session is out of this one's reach.
            return SessionNameLock::IsHeldAnywhere(name) ? ERROR_ACCESS_DENIED : ERROR_WMI_INSTANCE_NOT_FOUND;
        }
        if (code == EVENT_TRACE_CONTROL_STOP) {
            SessionControl& control = ControlOf(static_cast<uint32_t>(slotIndex));
            try {
                std::vector<ControlRequest> requests;
                ClearSessionEnables(control.Handle, requests);
                ticket = QueueControlRequests(requests);
            } catch (...) {
                // Out of memory for the disable requests: the session stops
                // all the same, or it would hold its name for the process's
                // life. Its providers are not told; their events find no
                // session from here on, and their next enable comes as usual.
                DropSessionEnables(control.Handle);
                ticket = 0;
            }
            control.State = SessionState::Stopping;
        }
    }
    const uint32_t slot = static_cast<uint32_t>(slotIndex);
    SessionControl& control = ControlOf(slot);
    switch (code) {
    case EVENT_TRACE_CONTROL_STOP:
        WaitForDelivery(ticket);
        FillStatistics(properties, FinishStop(slot));
        break;
    case EVENT_TRACE_CONTROL_FLUSH:
        FlushSession(control, HandleGeneration(control.Handle));
        FillStatistics(properties, Snapshot(SessionSlots[slot], control));
        break;
    default:
        // A query gives the session's settings too: a host that watches
        // how much of a circular file a capture has filled needs its size.
        FillStatistics(properties, Snapshot(SessionSlots[slot], control));
        properties->BufferSize = control.Config.BufferBytes / 1024;
        properties->MinimumBuffers = control.Config.MinimumBuffers;
        properties->MaximumBuffers = control.Config.MaximumBuffers;
        properties->MaximumFileSize = control.Config.MaximumFileSizeMB;
        properties->LogFileMode = control.Config.LogFileMode;
        break;
    }
    return ERROR_SUCCESS;
}

ULONG Enable(ULONG enable, ULONG flags, ULONG level, LPCGUID controlGuid, TRACEHANDLE traceHandle)
{
    if (controlGuid == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    uint64_t ticket = 0;
    {
        std::lock_guard<std::mutex> lock(ControllerLock());
        const int slotIndex = FindRunningSlot(traceHandle);
        if (slotIndex < 0) {
            return ERROR_INVALID_HANDLE;
        }
        const SessionControl& control = ControlOf(static_cast<uint32_t>(slotIndex));
        const EnableSnapshot before = SnapshotEnable(*controlGuid);
        std::vector<ControlRequest> requests;
        if (enable != 0) {
            const ULONG result = SetEnable(*controlGuid, control.Handle, control.Config.ClientContext, flags,
                                           static_cast<uint8_t>(level), requests);
            if (result != ERROR_SUCCESS) {
                return result;
            }
        } else {
            ClearEnable(*controlGuid, control.Handle, requests);
        }
        // Queued under the lock, so that callbacks see enables and disables
        // in the order they were made. A change whose providers cannot be
        // told is taken back: the caller learns it failed.
        try {
            ticket = QueueControlRequests(requests);
        } catch (...) {
            RestoreEnable(*controlGuid, before);
            throw;
        }
    }
    WaitForDelivery(ticket);
    return ERROR_SUCCESS;
}

}  // namespace

std::mutex& ControllerLock()
{
    return TheController().Lock;
}

SessionControl& ControlOf(uint32_t slot)
{
    return *TheController().Controls[slot];
}

int FindRunningSlot(TRACEHANDLE handle)
{
    if (!IsWellFormedHandle(handle)) {
        return -1;
    }
    const uint32_t slot = HandleSlot(handle);
    const SessionControl* control = TheController().Controls[slot];
    if (control == nullptr || control->State != SessionState::Running ||
        HandleGeneration(control->Handle) != HandleGeneration(handle) ||
        control->OwnerProcessId != CurrentProcessId()) {
        return -1;
    }
    return static_cast<int>(slot);
}

void ShutDownSessions()
{
    std::vector<uint32_t> running;
    {
        std::lock_guard<std::mutex> lock(ControllerLock());
        Controller& controller = TheController();
        controller.ShutDown = true;
        const uint32_t self = CurrentProcessId();
        for (uint32_t i = 0; i < MaxSessions; ++i) {
            SessionControl* control = controller.Controls[i];
            if (control != nullptr && control->State == SessionState::Running && control->OwnerProcessId == self) {
                control->State = SessionState::Stopping;
                running.push_back(i);
            }
        }
    }
    for (uint32_t slot : running) {
        FinishStop(slot);
    }
    size_t count = 0;
    KernelEventSource* const* sources = KernelEventSources(count);
    for (size_t i = 0; i < count; ++i) {
        sources[i]->Release();
    }
}

void ForgetSessionsAfterFork()
{
    Controller& controller = TheController();
    for (uint32_t i = 0; i < MaxSessions; ++i) {
        SessionControl* control = controller.Controls[i];
        if (control == nullptr || control->State == SessionState::Free) {
            continue;
        }
        SessionSlots[i].ActiveGeneration.store(0, std::memory_order_relaxed);
        control->NameLock.Release();  // the parent's descriptor keeps the name
        control->File.Close();
        // The parent's writer thread does not exist here; its objects may
        // be in any state. Made anew in place (never destroyed: no join).
        new (&control->Writer) std::thread();
        new (&control->Mutex) std::mutex();
        new (&control->Wake) WakeWord();
        new (&control->Done) std::condition_variable();
        control->State = SessionState::Free;
        control->Handle = 0;
    }
}

}  // namespace ksv_etw

ULONG WINAPI StartTraceW(PTRACEHANDLE TraceHandle, LPCWSTR InstanceName, PEVENT_TRACE_PROPERTIES Properties)
{
    if (TraceHandle == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *TraceHandle = 0;
    if (ksv_fault::ShouldFail(ksv_fault::StartTrace)) return ERROR_NO_SYSTEM_RESOURCES;
    try {
        ksv_etw::FindClockData();
        return ksv_etw::Start(TraceHandle, InstanceName, Properties);
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

ULONG WINAPI ControlTraceW(TRACEHANDLE TraceHandle, LPCWSTR InstanceName, PEVENT_TRACE_PROPERTIES Properties,
                           ULONG ControlCode)
{
    if (ksv_fault::ShouldFail(ksv_fault::ControlTrace)) return ERROR_NO_SYSTEM_RESOURCES;
    try {
        return ksv_etw::Control(TraceHandle, InstanceName, Properties, ControlCode);
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

ULONG WINAPI EnableTrace(ULONG Enable, ULONG EnableFlag, ULONG EnableLevel, LPCGUID ControlGuid,
                         TRACEHANDLE TraceHandle)
{
    try {
        return ksv_etw::Enable(Enable, EnableFlag, EnableLevel, ControlGuid, TraceHandle);
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}
