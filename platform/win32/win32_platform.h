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
#include <evntrace.h>

#define KSV_W_(s) L##s
// A wide string literal in the platform's WCHAR form.
#define KSV_W(s) KSV_W_(s)
