// The one header through which the system's code reaches the operating
// system. It never needs to know which one it is on.
#pragma once

#ifdef _WIN32
#include "platform/win32/win32_platform.h"
#else
#include "platform/posix/posix_platform.h"
#endif

#include "platform/file_stream.h"
#include "platform/layout_checks.h"
#include "platform/own_file.h"
#include "platform/wide_text.h"
