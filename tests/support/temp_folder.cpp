/*
 * Creates uniquely named folders and ties one to an object's life, so that its contents go when
 * the object does.
 */
#include "support/temp_folder.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace ksv_support {

std::string MakeTempFolder(const char* stem)
{
    // Not std::filesystem::temp_directory_path: it reads TMP as well.
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        (std::filesystem::path(base != nullptr && *base != 0 ? base : "/tmp") / (std::string(stem) + "-XXXXXX")).string();
    // mkdtemp replaces the six X characters in place, so pattern holds the real name afterwards.
    if (mkdtemp(&pattern[0]) == nullptr) {
        return {};
    }
    return pattern;
}

TempFolder::TempFolder(const char* stem) : Folder(MakeTempFolder(stem)) {}

TempFolder::~TempFolder()
{
    if (!Folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }
}

}  // namespace ksv_support
