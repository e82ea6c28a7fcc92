// The monitor as a client of the running JACK server (jackd, or PipeWire's
// JACK layer under pw-jack).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "process_callback.h"

namespace monitor {

struct JackLink {
    const char* Kind = "JACK server";  // or the PipeWire link's "PipeWire server"
    std::string Server;            // as given with -s, or "default"
    std::atomic<uint32_t> Frames{0};
    std::atomic<uint32_t> SampleRate{0};
    bool RealTime = false;         // the server says it runs in real time
    std::atomic<bool> ShutDown{false};
};

// Connects as `clientName` to the server (empty: the default one), registers
// the callbacks on `state` and activates. False with a message that says what
// to do when there is no server or it refuses.
bool ConnectToJack(const std::string& server, const std::string& clientName, ProcessState& state, JackLink& link,
                   std::string& error);

// Deactivates and closes the client.
void DisconnectFromJack(ProcessState& state);

}  // namespace monitor
