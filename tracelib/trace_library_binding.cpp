#include "tracelib/trace_library_binding.h"

#include <cstring>
#include <new>
#include <cstdio>

FARPROC TraceEntryPoints[TraceEntryPointCount];
ULONG TraceLibraryActive;

const char* const TraceEntryPointNames[TraceEntryPointCount] = {
    "ZentTraceIsActiveFunc",
    "ZentTraceReloadConfigsFunc",
    "ZentTraceFormat",
    "ZentTraceFormatQuiet",
    "ZentTraceFormatTimestamp",
    "ZentTracePuts",
    "ZentTraceMem",
    "ZentTraceStack",
    "ZentTraceChangeFacilityPriorityFunc",
    "ZentTraceRegisterHandlerFunc",
    "ZentTraceFacilityOnFunc",
    "ZentTraceSetClockCallbackFunc",
    "ZentTraceSetNameFunc",
    "ZentTraceOSErrToString",
    "ZentTraceLegacyFormat",
};

namespace {

constexpr const char* TraceLibraryFileName = "ZentTrace.dll";

char* CopyName(const char* text)
{
    const size_t length = std::strlen(text);
    char* copy = new (std::nothrow) char[length + 1];
    if (copy != nullptr) {
        std::memcpy(copy, text, length + 1);
    }
    return copy;
}

typedef int (*IsActiveFunction)();

}  // namespace

TraceLibraryBinding::TraceLibraryBinding() : TraceLibraryName(CopyName("")), TraceLibraryModule(nullptr)
{
    BindTraceLibrary();
}

TraceLibraryBinding::~TraceLibraryBinding()
{
    // The tracing library itself stays loaded until the process ends.
    delete[] TraceLibraryName;
    TraceLibraryName = nullptr;
}

void TraceLibraryBinding::BindTraceLibrary()
{
    delete[] TraceLibraryName;
    TraceLibraryName = CopyName(TraceLibraryFileName);
    TraceLibraryModule = nullptr;
    bool failed = false;
    int result = 0;
    for (int i = 0; i < TraceEntryPointCount; ++i) {
        result = ResolveTraceEntry(TraceEntryPointNames[i], &TraceEntryPoints[i]);
        if (i < TraceEntryPointCount - 1 && result != 0) {
            failed = true;
        }
    }
    if (result != 0 || failed) {
        TraceLibraryActive = 0;
        return;
    }
    // Through void(*)(): the generic function pointer type, castable to any.
    const auto isActive = reinterpret_cast<IsActiveFunction>(reinterpret_cast<void (*)()>(TraceEntryPoints[0]));
    TraceLibraryActive = static_cast<ULONG>(static_cast<unsigned char>(isActive() & 0xFF));
}

int TraceLibraryBinding::ResolveTraceEntry(const char* name, FARPROC* slot)
{
    *slot = nullptr;
    if (TraceLibraryModule == nullptr) {
        LoadTraceLibrary();
    }
    if (TraceLibraryModule == nullptr) {
        return TRACE_LIB_NOT_LOADED;
    }
    *slot = GetProcAddress(TraceLibraryModule, name);
    return *slot == nullptr ? TRACE_ENTRY_MISSING : 0;
}

int TraceLibraryBinding::LoadTraceLibrary()
{
    const char* libraryName = TraceLibraryName != nullptr ? TraceLibraryName : TraceLibraryFileName;
    char systemDirectory[260] = {};
    char prefix[4] = {};
    const UINT length = GetSystemDirectoryA(systemDirectory, sizeof(systemDirectory));
    if (length >= 3 && length < sizeof(systemDirectory)) {
        std::memcpy(prefix, systemDirectory, 3);
    }
    const char* const folders[] = {
        nullptr,
        "Program Files\\Common Files\\Zentharion\\",
        "Program Files (x86)\\Common Files\\Zentharion\\",
    };
    for (const char* folder : folders) {
        if (TraceLibraryModule != nullptr) {
            break;
        }
        char candidate[MAX_PATH * 2];
        if (folder == nullptr) {
            std::snprintf(candidate, sizeof(candidate), "%s", libraryName);
        } else {
            std::snprintf(candidate, sizeof(candidate), "%s%s%s", prefix, folder, libraryName);
        }
        TraceLibraryModule = LoadLibraryFromPath(candidate);
    }
    return 0;
}

HMODULE TraceLibraryBinding::LoadLibraryFromPath(const char* path)
{
    WCHAR wide[MAX_PATH * 2];
    const int units = MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, MAX_PATH * 2);
    if (units <= 0) {
        return nullptr;
    }
    return LoadLibraryW(wide);
}
