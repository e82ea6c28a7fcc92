// The host's own event source: one record per marker, into the private
// trace session that enables it.
#pragma once

#include <atomic>
#include <cstddef>

#include "events/kernel_events.h"
#include "platform/platform.h"

// Little-endian: a trace header with the class GUID in place, then the
// DiagnosticEventPayload of events/kernel_events.h.
struct DiagnosticEventRecord {
    EVENT_TRACE_HEADER Header;
    ULONG EventCode;
    ULONG Reserved;
};
static_assert(sizeof(DiagnosticEventRecord) == DiagnosticEventRecordSize, "DiagnosticEventRecord");
static_assert(sizeof(EVENT_TRACE_HEADER) == TraceEventHeaderSize, "the record's header");
static_assert(offsetof(DiagnosticEventRecord, EventCode) ==
                  TraceEventHeaderSize + offsetof(DiagnosticEventPayload, EventCode),
              "EventCode follows the header");
static_assert(offsetof(DiagnosticEventRecord, Reserved) ==
                  TraceEventHeaderSize + offsetof(DiagnosticEventPayload, Reserved),
              "Reserved follows EventCode");

class DiagnosticEventProvider {
public:
    // Defined out of line so the object is built in its turn with the other
    // static objects, and so destroyed in its turn too.
    DiagnosticEventProvider();
    ~DiagnosticEventProvider();
    DiagnosticEventProvider(const DiagnosticEventProvider&) = delete;
    DiagnosticEventProvider& operator=(const DiagnosticEventProvider&) = delete;

    ULONG RegisterProvider();
    ULONG UnregisterProvider();
    // Engine-thread path: no lock, no allocation, one call into the facility.
    ULONG EmitDiagnosticEvent(ULONG code);

    static ULONG WINAPI ProviderControlCallback(WMIDPREQUESTCODE requestCode, PVOID context,
                                                ULONG* bufferSize, PVOID buffer);

    // Written by the facility's thread, read by emitting threads: the handle
    // is stored before Enabled is raised (release) and read after (acquire).
    std::atomic<TRACEHANDLE> LoggerHandle{0};
    TRACEHANDLE RegistrationHandle = 0;
    std::atomic<BYTE> Enabled{0};
};

// The one provider of the process (built with the library's static objects).
extern DiagnosticEventProvider DiagnosticProvider;
