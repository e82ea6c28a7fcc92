// A host of its own for the capture tests: loads kestov.dll from its own
// folder, starts a capture, logs the codes given on its command line 10 ms
// apart, stops, writes its report and unloads the library.
//   capture_host.exe <code> ...
// Exit code 0; 1 when kestov.dll did not load, 2 when an export is missing.
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

template <typename T>
bool Bind(HMODULE module, const char* name, T& slot)
{
    slot = reinterpret_cast<T>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
    return slot != nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    wchar_t path[MAX_PATH * 4] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    std::wstring folder(path, length);
    folder = folder.substr(0, folder.find_last_of(L'\\') + 1);

    HMODULE kestov = LoadLibraryW((folder + L"kestov.dll").c_str());
    if (kestov == nullptr) {
        return 1;
    }
    void (*start)() = nullptr;
    void (*stop)() = nullptr;
    void (*diagnose)() = nullptr;
    void (*log)(int) = nullptr;
    void (*name)(const char*) = nullptr;
    if (!(Bind(kestov, "StartEngineDiagnostics", start) && Bind(kestov, "StopEngineDiagnostics", stop) &&
          Bind(kestov, "DiagnoseEngineAndReport", diagnose) && Bind(kestov, "LogDiagnosticEvent", log) &&
          Bind(kestov, "SetThreadFriendlyName", name))) {
        FreeLibrary(kestov);
        return 2;
    }
    name("Kestov Capture Host");
    start();
    for (int i = 1; i < argc; ++i) {
        Sleep(10);
        log(static_cast<int>(std::strtol(argv[i], nullptr, 10)));
    }
    stop();
    diagnose();
    FreeLibrary(kestov);
    return 0;
}
