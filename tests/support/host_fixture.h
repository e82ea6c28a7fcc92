// A host as the library sees one: it loads the shared object by path, with a
// report folder beside its executable and the trace files in a folder of its
// own (TMP), and unloads it at the end.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/test_interface.h"
#include "support/host_folders.h"

namespace fs = std::filesystem;

struct KestovExports {
    void (*Start)();
    void (*Stop)();
    void (*Diagnose)();
    void (*Log)(int);
    void (*Name)(const char*);
};

class HostFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        Folders = std::make_unique<ksv_support::HostFolders>();
        ASSERT_TRUE(Folders->Ready());
        ReportFolder = Folders->Reports;
        Tmp = Folders->Tmp;
        Load();
    }

    void TearDown() override
    {
        Unload();
        ksv_test::UseRealClock();
        ksv_test::UseMachineMHz();
        unsetenv("TMP");
        Folders.reset();
    }

    void Load()
    {
        Library = dlopen(KESTOV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(Library, nullptr) << dlerror();
        Kestov.Start = reinterpret_cast<void (*)()>(dlsym(Library, "StartEngineDiagnostics"));
        Kestov.Stop = reinterpret_cast<void (*)()>(dlsym(Library, "StopEngineDiagnostics"));
        Kestov.Diagnose = reinterpret_cast<void (*)()>(dlsym(Library, "DiagnoseEngineAndReport"));
        Kestov.Log = reinterpret_cast<void (*)(int)>(dlsym(Library, "LogDiagnosticEvent"));
        Kestov.Name = reinterpret_cast<void (*)(const char*)>(dlsym(Library, "SetThreadFriendlyName"));
        ASSERT_TRUE(Kestov.Start && Kestov.Stop && Kestov.Diagnose && Kestov.Log && Kestov.Name);
    }

    void Unload()
    {
        if (Library != nullptr) {
            dlclose(Library);
            Library = nullptr;
        }
    }

public:
    // A marker stamped at a chosen time of the facility's clock.
    void MarkAt(unsigned long long ticks, int code, unsigned long long frequency)
    {
        ksv_test::SetTestClock(ticks, frequency);
        Kestov.Log(code);
    }

protected:
    // The reports in the folder, without the schedules beside them. Another
    // test program beside this one empties the folder when it starts (the
    // report folder is the executable's): list it once, check the count,
    // then index that list.
    std::vector<fs::path> Reports() const
    {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(ReportFolder)) {
            if (entry.path().extension() != ".sched") {
                found.push_back(entry.path());
            }
        }
        return found;
    }

    std::vector<std::string> TraceFiles() const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(Tmp)) {
            found.push_back(entry.path().filename().string());
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    static std::string Read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The trace path as the report names it: TMP as it stands, then "\".
    std::string TracePath(const char* name) const { return Tmp.string() + "\\" + name; }

    std::unique_ptr<ksv_support::HostFolders> Folders;
    void* Library = nullptr;
    KestovExports Kestov{};
    fs::path ReportFolder;
    fs::path Tmp;
};

// "\n" as the report writes it.
inline std::string Crlf(const std::string& text)
{
    std::string result;
    for (char c : text) {
        if (c == '\n') {
            result += '\r';
        }
        result += c;
    }
    return result;
}
