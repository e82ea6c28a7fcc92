/*
 * Turns the ending signals into a flag that the rest of the program polls, and ignores SIGPIPE.
 */
#include "signals.h"

#include <csignal>

#include "flight_recorder.h"

namespace monitor {

namespace {

void OnEndingSignal(int)
{
    StopRequested = 1;
}

}  // namespace

void CatchEndingSignals()
{
    // Zeroed flags leave out SA_RESTART, so a blocking call may return with EINTR.
    struct sigaction action{};
    action.sa_handler = OnEndingSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaction(signal, &action, nullptr);
    }
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace monitor
