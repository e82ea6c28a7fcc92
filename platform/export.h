// Marks the functions a host may call; everything else stays inside.
#pragma once

#ifdef _WIN32
// The module definition file names the exports.
#define KSV_EXPORT
#else
#define KSV_EXPORT __attribute__((visibility("default")))
#endif
