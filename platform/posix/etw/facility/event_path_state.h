// The words that TraceEvent reads besides its session's: the process's on
// one line, the calling thread's on one line of its own. After an engine
// thread sleeps, every line and page the path touches is a miss, so these
// are gathered rather than left where each file would define them.
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>

#include "platform/posix/etw/facility/session_handle.h"

namespace ksv_etw {

using ClockGettimeFunction = int (*)(clockid_t, timespec*);

struct alignas(64) EventProcessWords {
    // The test clock, when set, replaces the real one for the whole process
    // (only the test build sets it).
    std::atomic<bool> TestClockActive{false};
    // The process id for stamps; 0 until fetched, and again after a fork.
    std::atomic<uint32_t> ProcessId{0};
    // The kernel's own clock_gettime (its vDSO entry), found at load, so
    // that a read calls it directly: libc's wrapper would add its code and
    // the dynamic loader's data to what a read after a sleep finds cold.
    // libc's function until then, and where there is no vDSO entry.
    ClockGettimeFunction ClockGettime{&clock_gettime};
    // Where EventThread lies from a thread's thread pointer (see ThisThread).
    intptr_t ThreadWordsOffset{0};
    // The kernel's clock data that the vDSO's read loads (the start of its
    // [vvar] mapping), so that a read after a sleep can ask for it together
    // with the vDSO's code rather than after it. This line until found.
    // Atomic: found by a controller call while another thread's event may read it.
    std::atomic<const void*> ClockData{this};
};
extern EventProcessWords EventProcess;

// The lane a thread took in a slot, for the session it took it in.
struct LaneChoice {
    uint32_t Generation;
    uint32_t Lane;
};

// Per thread. The id is cached so that an event costs no system call. The
// guess is where this thread's last record ended, and its buffer: after a
// sleep the lines there are cold, and its next record most often goes right
// there, most often as long as the last. The lanes of the first slots share the line; a process seldom has
// more sessions than that.
struct alignas(64) EventThreadWords {
    uint32_t ThreadId;
    uint32_t LastReservation;
    const void* RecordEnd;
    const void* Descriptor;
    LaneChoice Lanes[MaxSessions];
};
// __thread rather than thread_local: a plain TLS block needs no init
// wrapper, and the initial-exec model reaches it without a call.
extern __thread EventThreadWords EventThread __attribute__((tls_model("initial-exec")));

// The calling thread's words. An initial-exec block lies at one offset from
// every thread's thread pointer; the compiler reads that offset from a GOT
// slot, a line and a page of its own, so it is kept on the process's line
// as well, which an event reads anyway. Set when the library is loaded.
inline EventThreadWords& ThisThread()
{
    const intptr_t offset = EventProcess.ThreadWordsOffset;
    if (__builtin_expect(offset == 0, 0)) {
        return EventThread;
    }
    return *reinterpret_cast<EventThreadWords*>(reinterpret_cast<uintptr_t>(__builtin_thread_pointer()) + offset);
}

}  // namespace ksv_etw
