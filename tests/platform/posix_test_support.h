// Helpers for the POSIX layer's tests: a scratch folder, a scoped
// environment variable, and small file and text conversions.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "support/temp_folder.h"

namespace posix_test {

// A fresh folder, removed with everything in it at the end.
class ScratchFolder : public ksv_support::TempFolder {
public:
    ScratchFolder() : TempFolder("ksv-posix") {}
};

// Sets or removes a variable for the life of the object, then restores it.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : Name(name)
    {
        const char* old = std::getenv(name);
        HadValue = old != nullptr;
        if (HadValue) {
            OldValue = old;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedVariable()
    {
        if (HadValue) {
            setenv(Name.c_str(), OldValue.c_str(), 1);
        } else {
            unsetenv(Name.c_str());
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string Name;
    bool HadValue = false;
    std::string OldValue;
};

inline void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

inline std::string ReadText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// ASCII text unit for byte; the tests spell other text as u"" literals.
inline std::u16string Widen(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

// A POSIX absolute path on the "C:" drive, as with no KESTOV_SYSTEM_DRIVE.
inline std::u16string OnDriveC(const std::string& posixPath)
{
    std::u16string path = u"C:" + Widen(posixPath);
    for (char16_t& c : path) {
        if (c == u'/') {
            c = u'\\';
        }
    }
    return path;
}

}  // namespace posix_test
