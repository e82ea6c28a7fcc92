/*
 * Loads the Kestov library by a full path built from this program's own folder and fills a
 * KestovCalls with its functions, looked up by name. The copy beside the program wins; the
 * installed path is tried only when that load fails.
 */
#include "tools/demo_library.h"

#include <string>

#include "platform/library_file.h"
#include "platform/platform.h"

namespace {

// This program's folder in Windows form, with a trailing backslash.
std::basic_string<WCHAR> ProgramFolder()
{
    WCHAR path[1024] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, 1024);
    std::basic_string<WCHAR> folder(path, length);
    const size_t cut = folder.find_last_of(KSV_W('\\'));
    // The cut keeps the backslash, so `C:\demo\host.exe` gives `C:\demo\` and LoadKestov can
    // append a file name directly.
    return cut == std::basic_string<WCHAR>::npos ? folder : folder.substr(0, cut + 1);
}

template <typename T>
bool Bind(HMODULE library, const char* name, T& slot)
{
    slot = reinterpret_cast<T>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
    return slot != nullptr;
}

}  // namespace

bool LoadKestov(KestovCalls& kestov)
{
    HMODULE library = LoadLibraryW((ProgramFolder() + KSV_LIBRARY_FILE_NAME).c_str());
    if (library == nullptr) {
        library = LoadLibraryW((ProgramFolder() + KSV_INSTALLED_LIBRARY_PATH).c_str());
    }
    return library != nullptr && Bind(library, "StartEngineDiagnostics", kestov.Start) &&
           Bind(library, "StopEngineDiagnostics", kestov.Stop) &&
           Bind(library, "DiagnoseEngineAndReport", kestov.Diagnose) &&
           Bind(library, "LogDiagnosticEvent", kestov.Log) && Bind(library, "SetThreadFriendlyName", kestov.Name);
}
