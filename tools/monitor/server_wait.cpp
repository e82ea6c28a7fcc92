/*
 * Calls `connect` until it succeeds, or just once without the Wait option, and between tries
 * watches the flag that the ending signals set.
 */
#include "server_wait.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "flight_recorder.h"

namespace monitor {

namespace {

constexpr auto TryEvery = std::chrono::seconds(2);
constexpr auto Step = std::chrono::milliseconds(100);

}  // namespace

bool ConnectWaiting(const MonitorOptions& options, const std::string& server,
                    const std::function<bool(std::string&)>& connect, std::string& error)
{
    bool said = false;
    for (;;) {
        if (connect(error)) {
            return true;
        }
        if (!options.Wait) {
            return false;
        }
        if (!said) {
            said = true;
            std::printf("kestov-monitor: waiting for the server '%s' (%s)\n", server.c_str(), error.c_str());
            std::fflush(stdout);
        }
        // The pause is slept in 20 steps of 100 ms, so a signal ends the wait within about a tenth
        // of a second instead of two.
        for (auto waited = std::chrono::milliseconds(0); waited < TryEvery; waited += Step) {
            if (StopRequested != 0) {
                error.clear();
                return false;
            }
            std::this_thread::sleep_for(Step);
        }
    }
}

}  // namespace monitor
