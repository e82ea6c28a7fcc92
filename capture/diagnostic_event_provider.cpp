/*
 * Ties the provider to the trace facility: registration hands over this object as context, and the
 * callback then sets the handle and flag that the inline emit path reads in other threads.
 */
#include "capture/diagnostic_event_provider.h"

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
    // Filled first: the facility may call back, and so let emitters read these lines, before
    // registration returns.
    ksv_platform::FindMarkerPathLines(PathLines);
    const ULONG status = RegisterTraceGuidsW(&DiagnosticEventProvider::ProviderControlCallback, this,
                                             &DiagnosticProviderGuid, 1, &DiagnosticEventRegistration,
                                             nullptr, nullptr, &RegistrationHandle);
    return status == ERROR_SUCCESS ? 1 : 0;
}

ULONG DiagnosticEventProvider::UnregisterProvider()
{
    // Zero means unregistered, so the destructor's call after an earlier one just returns 0.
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
        // Raised after the handle is stored: an emitter that acquires 1 sees that handle.
        provider->Enabled.store(1, std::memory_order_release);
        break;
    case WMI_DISABLE_EVENTS:
        // The handle stays for an emitter already past the flag test.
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
