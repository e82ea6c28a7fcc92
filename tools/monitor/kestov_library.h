// The Kestov library as this host loads it: by path, the five functions
// bound by name, as any host does.
#pragma once

#include <string>

namespace monitor {

struct KestovLibrary {
    void (*Start)() = nullptr;
    void (*Stop)() = nullptr;
    void (*Diagnose)() = nullptr;
    void (*Log)(int) = nullptr;
    void (*Name)(const char*) = nullptr;
};

// Where the library is for a program at `programPath`: beside it (a build
// folder), else where an installed tree keeps it. Empty when neither is there.
std::string FindKestovLibrary(const std::string& programPath);

// Loads the library at `path` and binds the five functions; false with a
// message when it cannot.
bool LoadKestovLibrary(const std::string& path, KestovLibrary& library, std::string& error);

}  // namespace monitor
