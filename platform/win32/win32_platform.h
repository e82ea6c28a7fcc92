// The Windows build uses the real SDK headers.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <wmistr.h>
// The system defines the event class GUIDs it compares as constants of its
// own, alike on every platform (platform/event_class_guids.h). The SDK declares one
// of them, EventTraceGuid, as an external object, which would turn each
// translation unit's constant into a clashing definition: its declaration is
// moved out of the way under another name.
#define EventTraceGuid KsvSdkEventTraceGuid
#include <evntrace.h>
#undef EventTraceGuid

#define KSV_W_(s) L##s
// A wide string literal in the platform's WCHAR form.
#define KSV_W(s) KSV_W_(s)
