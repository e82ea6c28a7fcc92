// Connecting to the server, and with --wait waiting for it: at the start
// and whenever it ends (a jackd restarted, a PipeWire session that comes
// back), saying so once each time.
#pragma once

#include <string>

#include "command_line.h"
#include "jack_link.h"
#include "process_callback.h"

namespace monitor {

// ConnectToJack; with --wait tried again every 2 s until it connects or an
// ending signal comes (false then, with an empty message).
bool ConnectWaiting(const MonitorOptions& options, ProcessState& state, JackLink& link, std::string& error);

}  // namespace monitor
