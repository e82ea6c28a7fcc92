// The host's own event source: one record per marker, into the private
// trace session that enables it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>

#include "capture/trace_guids.h"
#include "events/kernel_events.h"
#include "platform/marker_path.h"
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
    // Inline, so that the export is one function on as few lines as can be.
    ULONG EmitDiagnosticEvent(ULONG code);

    static ULONG WINAPI ProviderControlCallback(WMIDPREQUESTCODE requestCode, PVOID context,
                                                ULONG* bufferSize, PVOID buffer);

    // Written by the facility's thread, read by emitting threads: the handle
    // is stored before Enabled is raised (release) and read after (acquire).
    std::atomic<TRACEHANDLE> LoggerHandle{0};
    std::atomic<BYTE> Enabled{0};
    // TraceEvent's address, taken once: the call through this word, on the
    // line of Enabled, reads no import slot (a line and a page of its own).
    ULONG(WINAPI* WriteEvent)(TRACEHANDLE, PEVENT_TRACE_HEADER) = &TraceEvent;
    // The record's class, copied from here: the compiler would otherwise
    // load it from a line of constants, as cold after a sleep.
    GUID EventClass = DiagnosticEventClassGuid;
    // The platform's first lines on the event's path, asked for with the
    // call (set when the provider registers).
    ksv_platform::MarkerPathLines PathLines;
    // Off the event's path, past its line.
    TRACEHANDLE RegistrationHandle = 0;
};

// The words an event reads end where the line that the capture state starts
// (control/diagnostics.cpp, 8 bytes with its padding) ends.
static_assert(offsetof(DiagnosticEventProvider, RegistrationHandle) <= 64 - 8,
              "the event's words of the provider share the capture state's line");

// The one provider of the process (built with the library's static objects).
extern DiagnosticEventProvider DiagnosticProvider;

inline ULONG DiagnosticEventProvider::EmitDiagnosticEvent(ULONG code)
{
    if (Enabled.load(std::memory_order_acquire) == 0) {
        return 0;
    }
    ksv_platform::PrefetchMarkerPath(PathLines);
    const TRACEHANDLE logger = LoggerHandle.load(std::memory_order_relaxed);
    DiagnosticEventRecord record;
    std::memset(&record, 0, sizeof(record));
    record.Header.Size = sizeof(DiagnosticEventRecord);
    record.Header.Class.Type = DiagnosticEventType;
    record.Header.Guid = EventClass;
    record.Header.Flags = WNODE_FLAG_TRACED_GUID;
    record.EventCode = code;
    return WriteEvent(logger, &record.Header) == ERROR_SUCCESS ? 1 : 0;
}
