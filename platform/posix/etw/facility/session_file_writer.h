// How the writer thread puts a session's sealed buffers into its log file:
// each as it is (a plain buffer), or, for the kernel session, coded
// compactly, several to a file buffer (logfile/compact_buffer.h), so that
// its circular file holds many times the events.
#pragma once

#include "platform/posix/etw/facility/session_control.h"

namespace ksv_etw {

// Whether kernel sessions store their buffers compactly: always in the
// shipped library; the test build can ask for plain buffers
// (ksv_test::StoreKernelBuffersCompactly) to compare the two.
bool KernelBuffersCompact();

// At the writer's start: the coder, when the session's file takes one.
void PrepareSessionFile(SessionControl& control);

// One sealed, fully committed buffer with `events` events. A plain buffer
// is laid out in place and written at once; a compact file buffer when the
// next would not fit it, or at FlushSessionFile.
void WriteSessionBuffer(SessionControl& control, uint8_t* memory, uint32_t capacity, uint32_t validEnd,
                        uint32_t events);

// Writes what the coder holds (a flush, the stop).
void FlushSessionFile(SessionControl& control);

}  // namespace ksv_etw
