/*
 * Finds the Kestov library near the program, loads it at run time and fills a table of five
 * function pointers. FindKestovLibrary's result goes to LoadKestovLibrary, which turns an empty
 * path into a message.
 */
#include "kestov_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <initializer_list>

#ifndef KSV_INSTALLED_LIBRARY
// Joined to the program's folder with a slash, so a build that defines its own value must give a
// relative path.
#define KSV_INSTALLED_LIBRARY "../lib/libkestov.so.0"
#endif

namespace monitor {

namespace {

template <typename T>
bool Bind(void* handle, const char* name, T& slot)
{
    slot = reinterpret_cast<T>(dlsym(handle, name));
    return slot != nullptr;
}

}  // namespace

// A program path without a slash gives ".", so both candidates contain a slash and dlopen takes
// them as paths instead of searching for them.
std::string FindKestovLibrary(const std::string& programPath)
{
    const size_t slash = programPath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : programPath.substr(0, slash);
    for (const std::string& candidate : {folder + "/libkestov.so", folder + "/" + KSV_INSTALLED_LIBRARY}) {
        if (access(candidate.c_str(), R_OK) == 0) {
            return candidate;
        }
    }
    return std::string();
}

bool LoadKestovLibrary(const std::string& path, KestovLibrary& library, std::string& error)
{
    if (path.empty()) {
        error = "the Kestov library (libkestov.so.0) is neither beside this program nor in ../lib";
        return false;
    }
    // RTLD_NOW makes an unresolved function fail here, not at its first call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = "cannot load " + path + ": " + (why != nullptr ? why : "unknown error");
        return false;
    }
    // Stops at the first missing name. After a failure the slots must not be called: those already
    // bound point into a library that is being closed.
    if (!Bind(handle, "StartEngineDiagnostics", library.Start) || !Bind(handle, "StopEngineDiagnostics", library.Stop) ||
        !Bind(handle, "DiagnoseEngineAndReport", library.Diagnose) || !Bind(handle, "LogDiagnosticEvent", library.Log) ||
        !Bind(handle, "SetThreadFriendlyName", library.Name)) {
        error = path + " lacks one of the five Kestov functions";
        dlclose(handle);
        return false;
    }
    return true;
}

}  // namespace monitor
