// The system folder, in the Windows form that callers build paths from.
#include "platform/posix/posix_platform.h"

#include <cstring>

namespace {
constexpr char SystemDirectory[] = "C:\\Windows\\System32";
}

UINT WINAPI GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize)
{
    constexpr UINT length = sizeof(SystemDirectory) - 1;
    if (lpBuffer == nullptr || uSize <= length) {
        return length + 1;  // room needed, terminator included
    }
    std::memcpy(lpBuffer, SystemDirectory, length + 1);
    return length;
}
