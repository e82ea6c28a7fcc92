#include "process_callback.h"

#include <jack/transport.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace monitor {

// Kestov's codes for LogDiagnosticEvent.
constexpr int BufferEdge = 1;
constexpr int DeckStart = 3;
constexpr int DeckStop = 4;
constexpr int EngineError = 5;

uint64_t MonotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);  // the vDSO: no system call
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

void ProcessThreadStarts(void* argument)
{
    ProcessThreadStarts(*static_cast<ProcessState*>(argument), "JACK Process");
}

void ProcessThreadStarts(ProcessState& state, const char* reportName)
{
    if (state.Thread.Ready.load(std::memory_order_acquire)) {
        return;
    }
    state.Kestov.Name(reportName);
    pthread_setname_np(pthread_self(), "ksv-process");
    state.Thread.Tid.store(static_cast<int>(syscall(SYS_gettid)), std::memory_order_relaxed);
    state.Thread.Ready.store(true, std::memory_order_release);
}

int ProcessCycle(jack_nframes_t frames, void* argument)
{
    auto* state = static_cast<ProcessState*>(argument);
    if (!state->Thread.Ready.load(std::memory_order_acquire)) {
        // The first cycle only. Not in the thread-init callback: jackd calls
        // that on another of the client's threads first.
        ProcessThreadStarts(argument);
    }
    CycleInput cycle;
    cycle.StartNs = MonotonicNs();
    cycle.FrameTime = jack_last_frame_time(state->Client);
    cycle.Frames = frames;
    cycle.XrunCallbacks = state->XrunCallbacks.load(std::memory_order_relaxed);
    cycle.Rolling = jack_transport_query(state->Client, nullptr) == JackTransportRolling;
    MarkCycle(*state, cycle);
    return 0;
}

void MarkCycle(ProcessState& state, const CycleInput& cycle)
{
    const CycleMarks marks = state.Watch.OnCycle(cycle);
    // The engine error before the edge: it then lies in the period that the
    // dropout made long.
    if (marks.EngineError) {
        state.Kestov.Log(EngineError);
    }
    state.Kestov.Log(BufferEdge);
    if (marks.DeckStart) {
        state.Kestov.Log(DeckStart);
    }
    if (marks.DeckStop) {
        state.Kestov.Log(DeckStop);
    }
}

int CountXrun(void* argument)
{
    auto* state = static_cast<ProcessState*>(argument);
    state->XrunCallbacks.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

}  // namespace monitor
