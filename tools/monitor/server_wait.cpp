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

bool ConnectWaiting(const MonitorOptions& options, ProcessState& state, JackLink& link, std::string& error)
{
    bool said = false;
    for (;;) {
        if (ConnectToJack(options.Server, options.ClientName, state, link, error)) {
            return true;
        }
        if (!options.Wait) {
            return false;
        }
        if (!said) {
            said = true;
            std::printf("kestov-monitor: waiting for the JACK server '%s' (%s)\n", link.Server.c_str(),
                        error.c_str());
            std::fflush(stdout);
        }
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
