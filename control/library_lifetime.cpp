// The library's static objects, in one translation unit so that C++ builds
// them in this order and destroys them in reverse: the tracing library
// binding, the trace log manager, the capture sessions, the provider. The
// attach step runs after them and the detach step before their destruction.
#include "analysis/trace_log_manager.h"
#include "capture/capture_sessions.h"
#include "capture/diagnostic_event_provider.h"
#include "control/diagnostics.h"
#include "platform/hot_data.h"
#include "platform/load_notifier.h"
#include "tracelib/trace_library_binding.h"

TraceLibraryBinding TraceLibrary;
CTraceLogManager TraceLogManager;
CaptureSessions Sessions;
// On the marker's line, after DiagnosticsState (see diagnostics.cpp).
KSV_MARKER_DATA DiagnosticEventProvider DiagnosticProvider;

KSV_LOAD_NOTIFIER(AttachDiagnostics, DetachDiagnostics)
