// RegisterTraceGuidsW, UnregisterTraceGuids and the enable-buffer readers.
// A registration that finds its provider already enabled returns after the
// enable request reached its callback (bounded wait), as EnableTrace does.
#include <mutex>
#include <vector>

#include "platform/posix/etw/facility/callback_dispatcher.h"
#include "platform/posix/etw/facility/clock.h"
#include "platform/posix/etw/facility/controller.h"
#include "platform/posix/etw/facility/provider_registry.h"
#include "platform/posix/etw/facility/session_handle.h"
#include "platform/posix/win_system.h"

namespace {

constexpr ULONG MaxTraceGuids = 0xFFFF;

}  // namespace

ULONG WINAPI RegisterTraceGuidsW(WMIDPREQUEST RequestAddress, PVOID RequestContext, LPCGUID ControlGuid,
                                 ULONG GuidCount, PTRACE_GUID_REGISTRATION TraceGuidReg, LPCWSTR MofImagePath,
                                 LPCWSTR MofResourceName, PTRACEHANDLE RegistrationHandle)
{
    (void)MofImagePath;  // no MOF schema is kept
    (void)MofResourceName;
    if (RequestAddress == nullptr || ControlGuid == nullptr || RegistrationHandle == nullptr ||
        GuidCount > MaxTraceGuids || (GuidCount != 0 && TraceGuidReg == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    for (ULONG i = 0; i < GuidCount; ++i) {
        if (TraceGuidReg[i].Guid == nullptr) {
            return ERROR_INVALID_PARAMETER;
        }
    }
    uint64_t key = 0;
    try {
        ksv_etw::FindClockData();
        uint64_t ticket = 0;
        {
            std::lock_guard<std::mutex> lock(ksv_etw::ControllerLock());
            std::vector<ksv_etw::ControlRequest> requests;
            const ULONG result = ksv_etw::AddRegistration(RequestAddress, RequestContext, *ControlGuid, key, requests);
            if (result != ERROR_SUCCESS) {
                return result;
            }
            ticket = ksv_etw::QueueControlRequests(requests);
            for (ULONG i = 0; i < GuidCount; ++i) {
                TraceGuidReg[i].RegHandle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(key));
            }
            *RegistrationHandle = key;
        }
        ksv_etw::WaitForDelivery(ticket);
        return ERROR_SUCCESS;
    } catch (...) {
        // Out of memory once registered: the caller gets an error and no
        // handle, so the registration must not outlive this call.
        if (key != 0) {
            ksv_etw::RemoveRegistration(key);
        }
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

ULONG WINAPI UnregisterTraceGuids(TRACEHANDLE RegistrationHandle)
{
    return ksv_etw::RemoveRegistration(RegistrationHandle);
}

TRACEHANDLE WINAPI GetTraceLoggerHandle(PVOID Buffer)
{
    if (Buffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return static_cast<TRACEHANDLE>(reinterpret_cast<uintptr_t>(INVALID_HANDLE_VALUE));
    }
    const TRACEHANDLE handle = static_cast<const WNODE_HEADER*>(Buffer)->HistoricalContext;
    if (!ksv_etw::IsWellFormedHandle(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<TRACEHANDLE>(reinterpret_cast<uintptr_t>(INVALID_HANDLE_VALUE));
    }
    SetLastError(ERROR_SUCCESS);
    return handle;
}

// Flags and level travel in the handle that the enable request carried, so
// these need no lookup; 0 with ERROR_INVALID_HANDLE for anything else.
ULONG WINAPI GetTraceEnableFlags(TRACEHANDLE TraceHandle)
{
    if (!ksv_etw::IsWellFormedHandle(TraceHandle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    return ksv_etw::HandleEnableFlags(TraceHandle);
}

UCHAR WINAPI GetTraceEnableLevel(TRACEHANDLE TraceHandle)
{
    if (!ksv_etw::IsWellFormedHandle(TraceHandle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    return ksv_etw::HandleEnableLevel(TraceHandle);
}
