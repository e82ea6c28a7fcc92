// The integration tests' scratch folder, and the two forms of a path: the
// POSIX path of a Windows-form one, and narrow text of a wide one.
#pragma once

#include <filesystem>
#include <string>

#include "support/temp_folder.h"

using ksv_support::TempFolder;

// The POSIX path of a Windows-form path as the platform layer maps it with
// the default system drive: "C:" dropped, "\\" as "/".
inline std::filesystem::path PosixPath(const std::string& windowsPath)
{
    std::string path = windowsPath.rfind("C:", 0) == 0 ? windowsPath.substr(2) : windowsPath;
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    return path;
}

// Narrow text of a wide string, unit for byte (the tests use ASCII paths).
inline std::string Narrow(const WCHAR* text)
{
    std::string result;
    for (; *text != 0; ++text) {
        result.push_back(static_cast<char>(*text));
    }
    return result;
}
