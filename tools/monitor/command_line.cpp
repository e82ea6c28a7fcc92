#include "command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <jack/jack.h>

namespace monitor {

namespace {

bool ParseSeconds(const std::string& text, double& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && errno == 0 && *end == 0 && std::isfinite(value) && value >= 0 && value <= 1e7;
}

bool ParseCount(const std::string& text, unsigned& value)
{
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
    return value > 0;
}

}  // namespace

const char* MonitorUsage()
{
    return "Usage: kestov-monitor [options]\n"
           "Watches the running PipeWire server (every node of its graph) or JACK server\n"
           "for dropouts and tells what caused each: a flight recorder that captures\n"
           "without end and writes a Kestov report a few seconds after each dropout.\n"
           "Without -s, --jack or --pipewire it takes PipeWire where a server answers.\n"
           "      --pipewire     PipeWire's own client (PIPEWIRE_REMOTE picks the server)\n"
           "      --jack         the JACK server (on PipeWire: pw-jack kestov-monitor --jack)\n"
           "  -s, --server NAME  the JACK server's name (default: the default server)\n"
           "  -n, --name NAME    the client's name (default kestov-monitor)\n"
           "      --after S      seconds from a dropout to its report (default 3)\n"
           "      --keep N       reports of this run kept in the report folder, older\n"
           "                     ones removed (default 10)\n"
           "      --seconds S    end after S seconds, with a last report (default: run\n"
           "                     until Ctrl-C, which also writes a last report)\n"
           "      --html         write the inspector's page beside each report\n"
           "  -h, --help         this text\n"
           "      --version      the version\n";
}

bool ParseMonitorOptions(const std::vector<std::string>& arguments, MonitorOptions& options, std::string& error)
{
    for (size_t i = 0; i < arguments.size(); ++i) {
        std::string argument = arguments[i];
        std::string value;
        bool inlineValue = false;
        const size_t equals = argument.find('=');
        if (argument.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = argument.substr(equals + 1);
            argument = argument.substr(0, equals);
            inlineValue = true;
        }
        if (argument == "-h" || argument == "--help") {
            options.Help = true;
            continue;
        }
        if (argument == "--version") {
            options.Version = true;
            continue;
        }
        if (argument == "--html") {
            options.Html = true;
            continue;
        }
        if (argument == "--jack" || argument == "--pipewire") {
            (argument == "--jack" ? options.Jack : options.PipeWire) = true;
            continue;
        }
        const bool known = argument == "-s" || argument == "--server" || argument == "-n" || argument == "--name" ||
                           argument == "--after" || argument == "--keep" || argument == "--seconds";
        if (!known) {
            error = "unknown option " + argument;
            return false;
        }
        if (!inlineValue) {
            if (i + 1 == arguments.size()) {
                error = "option " + argument + " needs a value";
                return false;
            }
            value = arguments[++i];
        }
        if (argument == "-s" || argument == "--server") {
            if (value.empty()) {
                error = "the server's name is empty";
                return false;
            }
            options.Server = value;
            options.Jack = true;
        } else if (argument == "-n" || argument == "--name") {
            if (value.empty()) {
                error = "the client's name is empty";
                return false;
            }
            // The library's limit, terminator included: a longer name would
            // be refused as if no server ran.
            const int limit = jack_client_name_size();
            if (limit > 0 && value.size() >= static_cast<size_t>(limit)) {
                error = "the client's name is longer than JACK allows (" + std::to_string(limit - 1) +
                        " bytes): " + std::to_string(value.size()) + " bytes";
                return false;
            }
            options.ClientName = value;
        } else if (argument == "--after") {
            if (!ParseSeconds(value, options.AfterSeconds)) {
                error = "--after takes seconds, 0 or more: \"" + value + "\"";
                return false;
            }
        } else if (argument == "--seconds") {
            if (!ParseSeconds(value, options.Seconds) || options.Seconds == 0) {
                error = "--seconds takes seconds, more than 0: \"" + value + "\"";
                return false;
            }
        } else if (!ParseCount(value, options.Keep)) {
            error = "--keep takes a count, 1 or more: \"" + value + "\"";
            return false;
        }
    }
    if (options.PipeWire && options.Jack) {
        error = "--pipewire excludes the JACK server (--jack, -s)";
        return false;
    }
    return true;
}

}  // namespace monitor
