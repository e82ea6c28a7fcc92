/*
 * Turns the arguments into MonitorOptions, driven by two tables: one maps a flag to the bool it
 * sets, the other maps an option with a value to the function that checks and stores it. Arguments
 * are read left to right and the first bad one ends the parse with a message. Rules between
 * options wait until all are read, so their order on the command line does not matter. The options
 * may be partly filled when the parse fails.
 */
#include "command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <utility>

#include <jack/jack.h>

#include "value_options.h"

namespace monitor {

namespace {

// Takes a plain number from 0 to 1e7 with nothing after it: "2.5" passes, "2.5s" fails because the
// end pointer stops at the "s". errno is cleared first since strtod sets it on a range error but
// never resets it. The value is written before the checks, so on false it may hold a refused
// number.
bool ParseSeconds(const std::string& text, double& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && errno == 0 && *end == 0 && std::isfinite(value) && value >= 0 && value <= 1e7;
}

bool ParseCount(const std::string& text, unsigned& value)
{
    // Digits only, which keeps out the signs and spaces that strtoul would accept. Six digits
    // bound the count at 999999, so the cast to unsigned loses nothing.
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
    return value > 0;
}

// "500M", "2G", "100000": bytes, at least a megabyte.
bool ParseBytes(const std::string& text, uint64_t& value)
{
    char* end = nullptr;
    errno = 0;
    const double number = std::strtod(text.c_str(), &end);
    if (text.empty() || errno != 0 || !std::isfinite(number) || number <= 0) {
        return false;
    }
    // What strtod left unread is the unit. Without a number at the start, as in "M", strtod gives
    // 0, which the check above has refused.
    const std::string unit = end;
    double scale = 1;
    if (unit == "K" || unit == "k") {
        scale = 1024.0;
    } else if (unit == "M") {
        scale = 1024.0 * 1024;
    } else if (unit == "G") {
        scale = 1024.0 * 1024 * 1024;
    } else if (!unit.empty()) {
        return false;
    }
    // The limits apply to the scaled figure, not to the number typed: "500M" gives 524288000,
    // "1024K" is exactly the smallest size allowed, and "100000" without a unit is too small.
    const double bytes = number * scale;
    if (bytes < 1024.0 * 1024 || bytes > 1e15) {
        return false;
    }
    value = static_cast<uint64_t>(bytes);
    return true;
}

// The options without a value.
const std::pair<const char*, bool MonitorOptions::*> Flags[] = {
    {"--html", &MonitorOptions::Html},
    {"--json", &MonitorOptions::Json},
    {"--wait", &MonitorOptions::Wait},
    {"--history", &MonitorOptions::History},
    {"--version", &MonitorOptions::Version},
    {"--jack", &MonitorOptions::Jack},
    {"--pipewire", &MonitorOptions::PipeWire},
};

bool SetServer(const std::string& value, MonitorOptions& options, std::string& error)
{
    if (!inspect::Checked(!value.empty(), error, "the server's name is empty")) {
        return false;
    }
    options.Server = value;
    // Naming a server also selects JACK, so that -s together with --pipewire is caught by
    // CheckTogether just as --jack is.
    options.Jack = true;
    return true;
}

bool SetClientName(const std::string& value, MonitorOptions& options, std::string& error)
{
    if (!inspect::Checked(!value.empty(), error, "the client's name is empty")) {
        return false;
    }
    // The library's limit, terminator included: a longer name would
    // be refused as if no server ran.
    const int limit = jack_client_name_size();
    // With a limit of 64, a name of 63 bytes passes and one of 64 is refused. Bytes count, not
    // characters, so an accented letter in UTF-8 takes more than one. A limit of 0 or less skips
    // the check.
    if (limit > 0 && value.size() >= static_cast<size_t>(limit)) {
        error = "the client's name is longer than JACK allows (" + std::to_string(limit - 1) +
                " bytes): " + std::to_string(value.size()) + " bytes";
        return false;
    }
    options.ClientName = value;
    return true;
}

bool SetAfter(const std::string& value, MonitorOptions& options, std::string& error)
{
    return inspect::Checked(ParseSeconds(value, options.AfterSeconds), error,
                            "--after takes seconds, 0 or more: \"" + value + "\"");
}

bool SetSeconds(const std::string& value, MonitorOptions& options, std::string& error)
{
    // Zero is refused here although ParseSeconds takes it, because 0 in the options stands for a
    // run without an end.
    return inspect::Checked(ParseSeconds(value, options.Seconds) && options.Seconds != 0, error,
                            "--seconds takes seconds, more than 0: \"" + value + "\"");
}

bool SetMaxSize(const std::string& value, MonitorOptions& options, std::string& error)
{
    return inspect::Checked(ParseBytes(value, options.MaxBytes), error,
                            "--max-size takes bytes, a megabyte or more (500M, 2G): \"" + value + "\"");
}

bool SetLate(const std::string& value, MonitorOptions& options, std::string& error)
{
    // A factor of 1 would call a cycle late for the slightest delay past its period. The upper
    // bound of 100 also keeps the factor small enough for CycleWatch, which holds it in
    // thousandths as a 32-bit number.
    return inspect::Checked(
        ParseSeconds(value, options.LateFactor) && options.LateFactor > 1 && options.LateFactor <= 100, error,
        "--late takes a number of periods, more than 1: \"" + value + "\"");
}

bool SetSince(const std::string& value, MonitorOptions& options, std::string&)
{
    // Kept as typed: this setter does not check the form of the time, so it has no error to give.
    options.Since = value;
    return true;
}

bool SetKeep(const std::string& value, MonitorOptions& options, std::string& error)
{
    return inspect::Checked(ParseCount(value, options.Keep), error,
                            "--keep takes a count, 1 or more: \"" + value + "\"");
}

// The options with a value.
const inspect::ValueOption<MonitorOptions> ValueOptions[] = {
    {"-s", "--server", SetServer},    {"-n", "--name", SetClientName},     {nullptr, "--after", SetAfter},
    {nullptr, "--keep", SetKeep},     {nullptr, "--seconds", SetSeconds}, {nullptr, "--max-size", SetMaxSize},
    {nullptr, "--late", SetLate},     {nullptr, "--since", SetSince},
};

// True when the name is in the table. False is no error yet: the caller then tries the name as an
// option with a value.
bool SetFlag(const std::string& name, MonitorOptions& options)
{
    bool flag = false;
    for (const auto& [flagName, field] : Flags) {
        if (name == flagName) {
            options.*field = true;
            flag = true;
        }
    }
    return flag;
}

// Options that exclude each other.
bool CheckTogether(const MonitorOptions& options, std::string& error)
{
    // An empty Since counts as not given, so the rule applies only once --since has brought some
    // text.
    if (!options.Since.empty() && !options.History) {
        error = "--since goes with --history";
        return false;
    }
    if (options.PipeWire && options.Jack) {
        error = "--pipewire excludes the JACK server (--jack, -s)";
        return false;
    }
    return true;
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
           "      --keep N       reports kept in the report folder, across runs: the\n"
           "                     oldest go first, those without a dropout before any\n"
           "                     with one (default 10)\n"
           "      --max-size B   bound the folder's reports to B bytes (500M, 2G)\n"
           "      --late F       a cycle that starts F periods or more after the last\n"
           "                     is a dropout (default 1.5)\n"
           "      --json         verdicts as JSON lines on stdout (the rest on stderr)\n"
           "      --wait         wait for the server to run, and again whenever it ends\n"
           "      --history      print the journal of dropouts of earlier runs and end\n"
           "      --since T      with --history: from T on (2025-03-01, 2025-03-01T14:00,\n"
           "                     or 30m, 12h, 7d ago)\n"
           "      --seconds S    end after S seconds, with a last report (default: run\n"
           "                     until Ctrl-C, which also writes a last report)\n"
           "      --html         write the inspector's page beside each report\n"
           "  -h, --help         this text\n"
           "      --version      the version\n";
}

bool ParseMonitorOptions(const std::vector<std::string>& arguments, MonitorOptions& options, std::string& error)
{
    for (size_t i = 0; i < arguments.size(); ++i) {
        // A flag ignores a value given as "--name=value".
        const inspect::GivenOption given = inspect::SplitOption(arguments[i]);
        // Help does not end the parse: a bad argument after it still makes the whole command line
        // fail.
        if (given.Name == "-h" || given.Name == "--help") {
            options.Help = true;
            continue;
        }
        if (SetFlag(given.Name, options)) {
            continue;
        }
        // The setter's message is already in the error text when this fails, so it is passed on as
        // it stands.
        if (!inspect::TakeValueOption(ValueOptions, given, arguments, i, options, error)) {
            return false;
        }
    }
    return CheckTogether(options, error);
}

}  // namespace monitor
