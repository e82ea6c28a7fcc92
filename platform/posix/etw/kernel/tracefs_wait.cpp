#include "platform/posix/etw/kernel/tracefs_wait.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace ksv_etw {

bool TracefsWait::Open(const std::vector<int>& cpuFds, bool onReadiness)
{
    Close();
    Event = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (Event < 0) {
        return false;
    }
    Fds.push_back(pollfd{Event, POLLIN, 0});
    if (onReadiness) {
        for (int fd : cpuFds) {
            Fds.push_back(pollfd{fd, POLLIN, 0});
        }
    }
    return true;
}

void TracefsWait::Close()
{
    if (Event >= 0) {
        close(Event);
    }
    Event = -1;
    Fds.clear();
}

void TracefsWait::Wait(int timeoutMs)
{
    if (Fds.empty()) {
        return;
    }
    if (poll(Fds.data(), Fds.size(), timeoutMs) <= 0) {
        return;
    }
    if ((Fds[0].revents & POLLIN) != 0) {
        uint64_t count = 0;
        (void)!read(Event, &count, sizeof count);
    }
    // A CPU the kernel gave no ring buffer (possible but not online when the
    // instance was made) polls as an error at once, every time: waiting on
    // it would make the wait a spin. It is still read at every wake.
    size_t kept = 1;
    for (size_t i = 1; i < Fds.size(); ++i) {
        if ((Fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) == 0) {
            Fds[kept++] = Fds[i];
        }
    }
    Fds.resize(kept);
}

void TracefsWait::Wake()
{
    const uint64_t one = 1;
    (void)!write(Event, &one, sizeof one);
}

}  // namespace ksv_etw
