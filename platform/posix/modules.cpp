// Modules: shared objects loaded by Windows-form name or path, and the
// file names of modules and of the host executable.
#include "platform/posix/posix_platform.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/errno_mapping.h"
#include "platform/posix/path_mapping.h"

namespace {

// The modules that LoadLibraryW handed out, so that a stray handle is
// refused instead of reaching the loader. No dl call runs under the lock:
// a module's constructors may call LoadLibraryW while the loader's own lock
// is held.
struct LoadedModule {
    void* Handle;
    unsigned References;
    std::string Path;
};

// Lock order (etw/facility/README.md): held alone.
std::mutex ModulesLock;
std::vector<LoadedModule>& Modules()
{
    static std::vector<LoadedModule> modules;
    return modules;
}

LoadedModule* FindModule(void* handle)
{
    for (LoadedModule& module : Modules()) {
        if (module.Handle == handle) {
            return &module;
        }
    }
    return nullptr;
}

bool IsKnownModule(void* handle)
{
    std::lock_guard<std::mutex> guard(ModulesLock);
    return FindModule(handle) != nullptr;
}

bool HasSeparator(LPCWSTR name)
{
    for (size_t i = 0; name[i] != 0; ++i) {
        if (name[i] == u'\\' || name[i] == u'/') {
            return true;
        }
    }
    return false;
}

// What dlopen is given: a bare name as it stands, for the loader's own
// search; a path mapped to POSIX form.
bool LoaderName(LPCWSTR name, std::string& result)
{
    if (HasSeparator(name)) {
        return ksv_posix::ToPosixPath(name, result);
    }
    size_t length = 0;
    while (name[length] != 0) {
        ++length;
    }
    return ksv_posix::Utf16ToUtf8(name, length, result);
}

// The absolute file of a loaded module, as Windows reports a module's
// full path even when a relative one loaded it.
std::string ModulePath(void* handle, const std::string& loadedAs)
{
    link_map* map = nullptr;
    std::string path = loadedAs;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr &&
        map->l_name[0] != 0) {
        path = map->l_name;
    }
    if (!path.empty() && path[0] != '/') {
        if (char* absolute = realpath(path.c_str(), nullptr)) {
            path = absolute;
            std::free(absolute);
        }
    }
    return path;
}

bool ExecutablePath(std::string& path)
{
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            SetLastError(ksv_posix::WindowsErrorFromErrno(errno));
            return false;
        }
        if (static_cast<size_t>(length) < buffer.size()) {
            path.assign(buffer.data(), static_cast<size_t>(length));
            return true;
        }
        buffer.resize(buffer.size() * 2);  // may have been cut: try again larger
    }
}

}  // namespace

HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName)
{
    if (lpLibFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string name;
    // An empty name would give dlopen's handle of the main program.
    if (lpLibFileName[0] == 0 || !LoaderName(lpLibFileName, name)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::string path = ModulePath(handle, name);
    {
        std::lock_guard<std::mutex> guard(ModulesLock);
        if (LoadedModule* module = FindModule(handle)) {
            ++module->References;  // dlopen counts the same way
        } else {
            Modules().push_back(LoadedModule {handle, 1, std::move(path)});
        }
    }
    return reinterpret_cast<HMODULE>(handle);
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    // Values below 0x10000 are ordinals on Windows; shared objects have none.
    if (lpProcName == nullptr || reinterpret_cast<ULONG_PTR>(lpProcName) < 0x10000u) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void* handle = hModule;
    if (handle == nullptr) {
        // The host executable, as Windows takes a null module.
        handle = dlopen(nullptr, RTLD_NOW);
    } else if (!IsKnownModule(handle)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* address = dlsym(handle, lpProcName);
    if (hModule == nullptr) {
        dlclose(handle);
    }
    if (address == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(address);
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule)
{
    void* handle = hLibModule;
    {
        std::lock_guard<std::mutex> guard(ModulesLock);
        LoadedModule* module = FindModule(handle);
        if (module == nullptr) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        if (--module->References == 0) {
            std::vector<LoadedModule>& modules = Modules();
            modules.erase(modules.begin() + (module - modules.data()));
        }
    }
    if (dlclose(handle) != 0) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    return TRUE;
}

DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize)
{
    std::string path;
    if (hModule == nullptr) {
        if (!ExecutablePath(path)) {
            return 0;
        }
    } else {
        std::lock_guard<std::mutex> guard(ModulesLock);
        const LoadedModule* module = FindModule(hModule);
        if (module == nullptr) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        path = module->Path;
    }
    if (nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (lpFilename == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::u16string windowsPath = ksv_posix::ToWindowsPath(path);
    if (windowsPath.size() < nSize) {
        windowsPath.copy(lpFilename, windowsPath.size());
        lpFilename[windowsPath.size()] = 0;
        return static_cast<DWORD>(windowsPath.size());
    }
    // Cut to the buffer and terminated; the result tells the caller so.
    windowsPath.copy(lpFilename, nSize - 1);
    lpFilename[nSize - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
}
