// Opening a C stream by a wide (Windows-form) path.
#pragma once

#include <cstdio>

#ifndef KSV_PLATFORM_API
#define KSV_PLATFORM_API
#endif

// Opens `path` for binary writing, creating or emptying the file. Other
// processes may open it for reading and writing meanwhile. Null on failure.
KSV_PLATFORM_API FILE* OpenWideWriteStream(LPCWSTR path);
