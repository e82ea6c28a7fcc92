// A host for the tracing library binding checks. It loads kestov.dll from its
// own folder, as a host ships it, and writes what it then finds of
// "ZentTrace.dll" in its process into probe_result.txt beside itself, as
// UTF-8 lines:
//   loaded=<full path of the loaded ZentTrace.dll, or none>
//   is_active_calls=<the fake's ZentFakeIsActiveCalls, or -1 without one>
//   loaded_after_unload=<1 when ZentTrace.dll stays loaded once kestov.dll is freed>
// kestov.dll exports only its five functions, so the binding is seen through
// the tracing library itself. Exit code 0, or 1 when kestov.dll did not load.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring OwnFolder()
{
    wchar_t path[MAX_PATH * 4] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

std::string Utf8(const std::wstring& text)
{
    if (text.empty()) {
        return std::string();
    }
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                          nullptr, nullptr);
    std::string result(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &result[0], bytes, nullptr,
                        nullptr);
    return result;
}

std::wstring ModulePath(HMODULE module)
{
    wchar_t path[MAX_PATH * 4] = {};
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH * 4);
    return std::wstring(path, length);
}

}  // namespace

int main()
{
    const std::wstring folder = OwnFolder();
    HMODULE kestov = LoadLibraryW((folder + L"kestov.dll").c_str());

    std::string result;
    HMODULE zent = GetModuleHandleW(L"ZentTrace.dll");
    result += "loaded=" + (zent != nullptr ? Utf8(ModulePath(zent)) : std::string("none")) + "\n";
    int calls = -1;
    if (zent != nullptr) {
        if (const auto* counter = reinterpret_cast<const int*>(GetProcAddress(zent, "ZentFakeIsActiveCalls"))) {
            calls = *counter;
        }
    }
    result += "is_active_calls=" + std::to_string(calls) + "\n";
    if (kestov != nullptr) {
        FreeLibrary(kestov);
    }
    result += std::string("loaded_after_unload=") + (GetModuleHandleW(L"ZentTrace.dll") != nullptr ? "1" : "0") +
              "\n";

    FILE* file = _wfopen((folder + L"probe_result.txt").c_str(), L"wb");
    if (file != nullptr) {
        std::fwrite(result.data(), 1, result.size(), file);
        std::fclose(file);
    }
    return kestov != nullptr ? 0 : 1;
}
