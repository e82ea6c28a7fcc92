// Opening a C stream by a wide (Windows-form) path.
#pragma once

#include <cstdio>

#ifndef KSV_PLATFORM_API
#define KSV_PLATFORM_API
#endif

// Opens `path` for binary writing, creating the file or emptying one of our
// own. A link at the name, a file with more than one link, one of another
// user, or anything but a regular file is refused and left as it was; the
// open never waits (a FIFO at the name is refused at once). Other processes
// may open the file for reading and writing meanwhile. Null on failure.
KSV_PLATFORM_API FILE* OpenWideWriteStream(LPCWSTR path);
