// The command line of kestov-monitor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace monitor {

struct MonitorOptions {
    std::string Server;         // -s NAME; empty: the default server
    std::string ClientName = "kestov-monitor";
    double AfterSeconds = 3;    // --after: from an xrun to the report
    unsigned Keep = 10;         // --keep: reports kept in the folder, across runs
    uint64_t MaxBytes = 0;      // --max-size: the folder's reports in bytes; 0: no bound
    double LateFactor = 1.5;    // --late: a cycle this many periods after the last is late
    bool Json = false;          // --json: verdicts as JSON lines on stdout
    bool Wait = false;          // --wait: wait for the server, and again when it ends
    bool History = false;       // --history: print the journal and end
    std::string Since;          // --since T, with --history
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
