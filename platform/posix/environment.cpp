// Environment variables. Names are matched exactly, as the POSIX environment
// keeps them (Windows would ignore case). Values cross as UTF-16 and are not
// path-mapped: the path rule takes a POSIX path such as "/tmp" as it stands.
#include "platform/posix/posix_platform.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/path_mapping.h"

namespace {

bool ValueOf(LPCWSTR name, std::u16string& value)
{
    if (name == nullptr || name[0] == 0) {
        return false;
    }
    size_t length = 0;
    while (name[length] != 0) {
        ++length;
    }
    std::string narrowName;
    if (!ksv_posix::Utf16ToUtf8(name, length, narrowName) || narrowName.find('=') != std::string::npos) {
        return false;
    }
    const char* text = std::getenv(narrowName.c_str());
    if (text == nullptr) {
        return false;
    }
    const int bytes = static_cast<int>(std::strlen(text));
    value.clear();
    if (bytes == 0) {
        return true;
    }
    // Bytes that are not UTF-8 become U+FFFD.
    const int units = MultiByteToWideChar(CP_UTF8, 0, text, bytes, nullptr, 0);
    value.resize(static_cast<size_t>(units));
    MultiByteToWideChar(CP_UTF8, 0, text, bytes, &value[0], units);
    return true;
}

}  // namespace

DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize)
{
    std::u16string value;
    if (!ValueOf(lpName, value)) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    const auto length = static_cast<DWORD>(value.size());
    if (lpBuffer == nullptr || nSize <= length) {
        return length + 1;  // room needed, terminator included
    }
    value.copy(lpBuffer, value.size());
    lpBuffer[length] = 0;
    // An empty value returns 0 like a failure; the cleared error tells them apart.
    SetLastError(ERROR_SUCCESS);
    return length;
}
