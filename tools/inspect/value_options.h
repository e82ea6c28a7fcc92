// Command-line options that take a value, "--name value" or "--name=value"
// ("-n value" for a short name), looked up in a table of the program's
// options. The inspector's and the monitor's command lines read them alike.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace inspect {

template <typename Options>
struct ValueOption {
    const char* Short;  // nullptr: none
    const char* Long;
    // Reads the value into `options`; false with `error` set.
    bool (*Apply)(const std::string& value, Options& options, std::string& error);
};

// An argument as given: a long option's "--name=value" split at its first '='.
struct GivenOption {
    std::string Name;
    std::string Value;
    bool InlineValue = false;
};

inline GivenOption SplitOption(const std::string& argument)
{
    GivenOption given;
    given.Name = argument;
    const size_t equals = argument.find('=');
    if (argument.rfind("--", 0) == 0 && equals != std::string::npos) {
        given.Value = argument.substr(equals + 1);
        given.Name = argument.substr(0, equals);
        given.InlineValue = true;
    }
    return given;
}

// `ok`, or false with `error` set to `why`.
inline bool Checked(bool ok, std::string& error, const std::string& why)
{
    if (!ok) {
        error = why;
    }
    return ok;
}

// The table's option of that name, its value given inline or the next
// argument (`i` then moves past it), applied to `options`; false with
// `error` set.
template <typename Options, size_t Count>
bool TakeValueOption(const ValueOption<Options> (&table)[Count], GivenOption given,
                     const std::vector<std::string>& arguments, size_t& i, Options& options, std::string& error)
{
    const ValueOption<Options>* option = nullptr;
    for (const ValueOption<Options>& row : table) {
        if ((row.Short != nullptr && given.Name == row.Short) || given.Name == row.Long) {
            option = &row;
            break;
        }
    }
    if (option == nullptr) {
        error = "unknown option " + given.Name;
        return false;
    }
    if (!given.InlineValue) {
        if (i + 1 == arguments.size()) {
            error = "option " + given.Name + " needs a value";
            return false;
        }
        given.Value = arguments[++i];
    }
    return option->Apply(given.Value, options, error);
}

}  // namespace inspect
