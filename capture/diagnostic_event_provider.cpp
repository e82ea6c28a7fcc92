#include "capture/diagnostic_event_provider.h"

#include <cstring>

#include "capture/trace_guids.h"

namespace {

// The one event class this provider writes; the facility fills RegHandle.
TRACE_GUID_REGISTRATION DiagnosticEventRegistration = {&DiagnosticEventClassGuid, nullptr};

}  // namespace

DiagnosticEventProvider::DiagnosticEventProvider() = default;

DiagnosticEventProvider::~DiagnosticEventProvider()
{
    UnregisterProvider();
}

ULONG DiagnosticEventProvider::RegisterProvider()
{
    const ULONG status = RegisterTraceGuidsW(&DiagnosticEventProvider::ProviderControlCallback, this,
                                             &DiagnosticProviderGuid, 1, &DiagnosticEventRegistration,
                                             nullptr, nullptr, &RegistrationHandle);
    return status == ERROR_SUCCESS ? 1 : 0;
}

ULONG DiagnosticEventProvider::UnregisterProvider()
{
    if (RegistrationHandle == 0) {
        return 0;
    }
    UnregisterTraceGuids(RegistrationHandle);
    RegistrationHandle = 0;
    return 1;
}

ULONG WINAPI DiagnosticEventProvider::ProviderControlCallback(WMIDPREQUESTCODE requestCode, PVOID context,
                                                              ULONG* bufferSize, PVOID buffer)
{
    auto* provider = static_cast<DiagnosticEventProvider*>(context);
    ULONG status = ERROR_SUCCESS;
    switch (requestCode) {
    case WMI_ENABLE_EVENTS:
        provider->LoggerHandle.store(GetTraceLoggerHandle(buffer), std::memory_order_relaxed);
        provider->Enabled.store(1, std::memory_order_release);
        break;
    case WMI_DISABLE_EVENTS:
        provider->Enabled.store(0, std::memory_order_release);
        break;
    default:
        status = ERROR_INVALID_PARAMETER;
        break;
    }
    if (bufferSize != nullptr) {
        *bufferSize = 0;
    }
    return status;
}

ULONG DiagnosticEventProvider::EmitDiagnosticEvent(ULONG code)
{
    if (Enabled.load(std::memory_order_acquire) == 0) {
        return 0;
    }
    const TRACEHANDLE logger = LoggerHandle.load(std::memory_order_relaxed);
    DiagnosticEventRecord record;
    std::memset(&record, 0, sizeof(record));
    record.Header.Size = sizeof(DiagnosticEventRecord);
    record.Header.Class.Type = DiagnosticEventType;
    record.Header.Guid = DiagnosticEventClassGuid;
    record.Header.Flags = WNODE_FLAG_TRACED_GUID;
    record.EventCode = code;
    return TraceEvent(logger, &record.Header) == ERROR_SUCCESS ? 1 : 0;
}
