// The classes and types of the events that the analysis reads: the kernel's
// and the host's markers. Below every layer but the platform, so that what
// writes these events and what reads them name them alike.
#pragma once

#include <cstring>

#include "platform/platform.h"

// {68fdd900-4a3e-11d1-84f4-0000f80464e3}
constexpr GUID EventTraceGuid = {0x68fdd900, 0x4a3e, 0x11d1, {0x84, 0xf4, 0x00, 0x00, 0xf8, 0x04, 0x64, 0xe3}};
// {3d6fa8d1-fe05-11d0-9dda-00c04fd7ba7c}
constexpr GUID ThreadGuid = {0x3d6fa8d1, 0xfe05, 0x11d0, {0x9d, 0xda, 0x00, 0xc0, 0x4f, 0xd7, 0xba, 0x7c}};
// {ce1dbfb4-137e-4da6-87b0-3f59aa102cbc}
constexpr GUID PerfInfoGuid = {0xce1dbfb4, 0x137e, 0x4da6, {0x87, 0xb0, 0x3f, 0x59, 0xaa, 0x10, 0x2c, 0xbc}};
// {2cb15d1d-5fc1-11d2-abe1-00a0c911f518}
constexpr GUID ImageLoadGuid = {0x2cb15d1d, 0x5fc1, 0x11d2, {0xab, 0xe1, 0x00, 0xa0, 0xc9, 0x11, 0xf5, 0x18}};
// {8e1d71f8-00b8-4b14-9ef3-78c1f0143614}
constexpr GUID DiagnosticEventClassGuid = {0x8e1d71f8, 0x00b8, 0x4b14, {0x9e, 0xf3, 0x78, 0xc1, 0xf0, 0x14, 0x36, 0x14}};

// Compares two class identifiers as whole 16-byte values.
inline bool SameGuid(const GUID& a, const GUID& b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// Kernel event types the analysis reads.
constexpr UCHAR ContextSwitchEventType = 36;
constexpr UCHAR IsrEventType = 67;       // 'C'
constexpr UCHAR DpcEventType = 68;       // 'D'
constexpr UCHAR TimerDpcEventType = 69;  // 'E'
