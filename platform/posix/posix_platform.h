// The POSIX stand-in for the Windows platform headers.
#pragma once

#include "platform/posix/win_types.h"
#include "platform/posix/win_system.h"
#include "platform/posix/win_trace.h"

#define KSV_W_(s) u##s
// A wide string literal in the platform's WCHAR form.
#define KSV_W(s) KSV_W_(s)
