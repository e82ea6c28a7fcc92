// Watches one thread of a test program for what a real-time thread must not
// do: allocate, take a mutex, or make a system call. A program that links
// thread_watch.cpp has its malloc family and pthread_mutex_lock replaced by
// counting forms (so no sanitizer runtime may be linked beside it).
#pragma once

namespace ksv_watch {

struct Counts {
    long Allocations = 0;
    long Locks = 0;
};

// From here on the calling thread's allocations and locks are counted.
void StartCounting();
// Stops counting on the calling thread and says what was counted.
Counts StopCounting();

// Allows write and exit on the calling thread only; any other system call
// ends the process. (Strict mode would also forbid reading the time stamp
// counter, which the clock reads without a system call.) False when the
// filter cannot be installed.
bool ForbidSystemCalls();

}  // namespace ksv_watch
