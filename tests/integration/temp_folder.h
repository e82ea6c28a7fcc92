// A fresh folder under the system's temporary folder, removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestov-test-XXXXXX").string();
        if (mkdtemp(&pattern[0]) != nullptr) {
            Path = pattern;
        }
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return Path; }

private:
    std::filesystem::path Path;
};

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
