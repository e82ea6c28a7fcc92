// Connecting to the server, and with --wait waiting for it: at the start
// and whenever it ends (a jackd restarted, a PipeWire session that comes
// back), saying so once each time.
#pragma once

#include <functional>
#include <string>

#include "command_line.h"

namespace monitor {

// `connect` (false with a message when no server took the client); with
// --wait tried again every 2 s until it connects or an ending signal comes
// (false then, with an empty message). `server` names it in the message.
bool ConnectWaiting(const MonitorOptions& options, const std::string& server,
                    const std::function<bool(std::string&)>& connect, std::string& error);

}  // namespace monitor
