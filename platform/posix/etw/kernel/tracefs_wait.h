// The kernel reader's wait: poll() on the per-CPU trace_pipe_raw files,
// which the kernel makes readable once a CPU's ring buffer is filled to the
// instance's buffer_percent, and on an eventfd that a stop writes. Waking
// when there is enough to read, rather than on a fixed period, makes the
// reader's cost follow the events and not the clock.
#pragma once

#include <poll.h>

#include <cstddef>
#include <vector>

namespace ksv_etw {

class TracefsWait {
public:
    TracefsWait() = default;
    TracefsWait(const TracefsWait&) = delete;
    TracefsWait& operator=(const TracefsWait&) = delete;
    ~TracefsWait() { Close(); }

    // `cpuFds` are waited on only when `onReadiness` (the kernel took the
    // watermark); otherwise Wait() sleeps its timeout out. False when no
    // eventfd can be made.
    bool Open(const std::vector<int>& cpuFds, bool onReadiness);
    void Close();

    // Returns once a CPU's buffer reached the watermark, Wake() was called
    // since the last Wait(), or `timeoutMs` passed. A CPU's file that polls
    // as an error is waited on no more.
    void Wait(int timeoutMs);
    // From any thread.
    void Wake();
    // True when Wait() returns on a CPU's readiness.
    bool OnReadiness() const { return Fds.size() > 1; }
    // The CPUs' files still waited on.
    size_t CpusWaitedOn() const { return Fds.empty() ? 0 : Fds.size() - 1; }

private:
    std::vector<pollfd> Fds;  // the eventfd first
    int Event = -1;
};

}  // namespace ksv_etw
