// The command line of kestov-monitor.
#pragma once

#include <string>
#include <vector>

namespace monitor {

struct MonitorOptions {
    std::string Server;         // -s NAME; empty: the default server
    std::string ClientName = "kestov-monitor";
    double AfterSeconds = 3;    // --after: from an xrun to the report
    unsigned Keep = 10;         // --keep: reports of this run kept
    double Seconds = 0;         // --seconds: 0 runs until Ctrl-C
    bool Html = false;          // --html
    bool Jack = false;          // --jack (or -s): the JACK server, not PipeWire
    bool PipeWire = false;      // --pipewire: PipeWire's own client, not its JACK layer
    bool Help = false;
    bool Version = false;
};

// False with a message when the arguments (without the program's name) are
// not a command line of the program.
bool ParseMonitorOptions(const std::vector<std::string>& arguments, MonitorOptions& options, std::string& error);

const char* MonitorUsage();

}  // namespace monitor
