// Opening a C stream by a wide (Windows-form) path.
#pragma once

#include <cstdio>

// Opens `path` for binary writing, creating or emptying the file. Other
// processes may open it for reading and writing meanwhile. Null on failure.
FILE* OpenWideWriteStream(LPCWSTR path);
