// The folders a program that captures needs, as a host has them: the
// report folder beside the program (the library writes its reports there),
// fresh, and a private "TMP" for the trace files. Both go when the object
// does; TMP stays set.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "support/temp_folder.h"

namespace ksv_support {

class HostFolders {
public:
    HostFolders()
    {
        namespace fs = std::filesystem;
        const std::string tmp = ksv_support::MakeTempFolder("kestov-bench");
        if (tmp.empty()) {
            std::perror("mkdtemp");
            return;
        }
        Tmp = tmp;
        setenv("TMP", tmp.c_str(), 1);
        Reports = fs::read_symlink("/proc/self/exe").parent_path() / "MarlowenKestov";
        std::error_code ignored;
        fs::remove_all(Reports, ignored);
        fs::create_directories(Reports);
    }
    ~HostFolders()
    {
        std::error_code ignored;
        if (!Reports.empty()) {
            std::filesystem::remove_all(Reports, ignored);
        }
        if (!Tmp.empty()) {
            std::filesystem::remove_all(Tmp, ignored);
        }
    }
    HostFolders(const HostFolders&) = delete;
    HostFolders& operator=(const HostFolders&) = delete;

    bool Ready() const { return !Reports.empty(); }

    std::filesystem::path Reports;
    std::filesystem::path Tmp;
};

}  // namespace ksv_support
