// Where the data that the marker reads lives. After an engine thread sleeps,
// each line and page it touches is a miss of its own, so the few words on
// its path share a section: the linker keeps the input sections of one name
// together, in link order, after the others' data.
#pragma once

#if defined(__GNUC__) && !defined(_WIN32)
// Word-aligned only: the compiler would place a larger object on a 32-byte
// boundary of its own accord, and past the line.
#define KSV_MARKER_DATA __attribute__((section("ksv_marker"), aligned(8)))
#define KSV_MARKER_LINE __attribute__((section("ksv_marker"), aligned(64)))
// The export's code from a line's start: two lines where it would span three.
#define KSV_MARKER_CODE __attribute__((hot, aligned(64)))
#else
#define KSV_MARKER_CODE
#define KSV_MARKER_DATA
#define KSV_MARKER_LINE
#endif
