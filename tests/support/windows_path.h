// The Windows form of a POSIX path, as the platform layer reads it whatever
// the emulated system drive is: drive Z: is the POSIX root.
#pragma once

#include <string>

#include "platform/platform.h"

namespace ksv_support {

inline std::basic_string<WCHAR> WindowsPath(const std::string& posix)
{
    std::basic_string<WCHAR> result = {'Z', ':'};
    for (char c : posix) {
        result.push_back(c == '/' ? WCHAR('\\') : static_cast<WCHAR>(static_cast<unsigned char>(c)));
    }
    return result;
}

}  // namespace ksv_support
