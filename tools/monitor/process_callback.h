// The monitor's side of the server's real-time thread: the process
// callback marks, and nothing else (no allocation, lock or system call);
// the xrun callback, on another thread of the client, only counts.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <cstdint>

#include "cycle_watch.h"
#include "kestov_library.h"

namespace monitor {

// What the process thread tells the control thread about itself, once.
struct ProcessThreadInfo {
    std::atomic<bool> Ready{false};
    std::atomic<int> Tid{0};
};

struct ProcessState {
    jack_client_t* Client = nullptr;
    KestovLibrary Kestov;
    CycleWatch Watch;
    std::atomic<uint32_t> XrunCallbacks{0};
    ProcessThreadInfo Thread;
};

// The callbacks registered with the server; `state` is a ProcessState.
int ProcessCycle(jack_nframes_t frames, void* state);
// What every server's process callback does with what it read of the cycle.
void MarkCycle(ProcessState& state, const CycleInput& cycle);
int CountXrun(void* state);
// The process thread's start: names it for the report (and as "ksv-process"
// for the system's tools) and records its id and scheduling.
void ProcessThreadStarts(void* state);
// The same, with the name it gets in the report.
void ProcessThreadStarts(ProcessState& state, const char* reportName);

// The monotonic clock in nanoseconds, read without a system call.
uint64_t MonotonicNs();

}  // namespace monitor
