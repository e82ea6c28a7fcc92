// LoadLibraryW, GetProcAddress, FreeLibrary and GetModuleFileNameW, with a
// small module that the build makes (KESTOV_POSIX_TEST_MODULE is its path).
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <string>

#include "posix_test_support.h"

using posix_test::OnDriveC;
using posix_test::ScopedVariable;
using posix_test::ScratchFolder;

namespace {

constexpr char ModuleSoname[] = "libksv_posix_test_module.so";

std::u16string ModulePath()
{
    return OnDriveC(KESTOV_POSIX_TEST_MODULE);
}

// Whether the dynamic loader still holds the test module.
bool StillLoaded()
{
    void* handle = dlopen(KESTOV_POSIX_TEST_MODULE, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        dlclose(handle);
    }
    return handle != nullptr;
}

class ModulesTest : public ::testing::Test {
protected:
    ScopedVariable NoSystemDrive {"KESTOV_SYSTEM_DRIVE", nullptr};
};

}  // namespace

TEST_F(ModulesTest, LoadsByWindowsPathAndFindsEntryPoints)
{
    HMODULE module = LoadLibraryW(ModulePath().c_str());
    ASSERT_NE(module, nullptr) << dlerror();

    typedef int (*AnswerFunction)();
    // Through void (*)(), the one type that any function pointer casts to cleanly.
    const auto answer = reinterpret_cast<AnswerFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "KsvTestModuleAnswer")));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    const auto* value = reinterpret_cast<const int*>(GetProcAddress(module, "KsvTestModuleValue"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, 7);

    for (const char* name : {"KsvTestModuleMissing", "", "ksvtestmoduleanswer"}) {
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(module, name), nullptr) << name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND)) << name;
    }
    // An ordinal: shared objects have none, and the value is no string.
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(1))), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(ModulesTest, ABareNameGoesToTheLoaderUnmapped)
{
    HMODULE byPath = LoadLibraryW(ModulePath().c_str());
    ASSERT_NE(byPath, nullptr);
    // The loader knows a loaded module by its soname: a bare name that
    // reaches it unchanged finds the same module.
    const std::u16string bare = posix_test::Widen(ModuleSoname);
    HMODULE byName = LoadLibraryW(bare.c_str());
    EXPECT_EQ(byName, byPath);
    if (byName != nullptr) {
        FreeLibrary(byName);
    }
    EXPECT_TRUE(FreeLibrary(byPath));
}

TEST_F(ModulesTest, ARelativePathStartsAtTheCurrentFolder)
{
    const std::string path = KESTOV_POSIX_TEST_MODULE;
    const std::string folder = path.substr(0, path.rfind('/'));
    const std::u16string relative = u".\\" + posix_test::Widen(path.substr(path.rfind('/') + 1));
    char previous[PATH_MAX];
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    HMODULE module = LoadLibraryW(relative.c_str());
    ASSERT_EQ(chdir(previous), 0);
    ASSERT_NE(module, nullptr);
    // Its name is the full path, whatever the current folder is now.
    WCHAR name[PATH_MAX] = {};
    EXPECT_EQ(GetModuleFileNameW(module, name, PATH_MAX), ModulePath().size());
    EXPECT_EQ(std::u16string(name), ModulePath());
    EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(ModulesTest, FailedLoadsSayTheModuleWasNotFound)
{
    ScratchFolder scratch;
    posix_test::WriteText(scratch / "not-a-module.so", "text");
    const std::u16string notAModule = OnDriveC(scratch / "not-a-module.so");
    const std::u16string missing = OnDriveC(scratch / "missing.so");
    struct Case {
        const char* Name;
        const char16_t* Path;
    };
    const Case cases[] = {
        {"a bare name nobody has", u"ksv-no-such-module.so"},
        {"a missing file", missing.c_str()},
        {"a file that is no module", notAModule.c_str()},
        {"a path on another drive", u"D:\\Modules\\x.so"},
        {"an empty name", u""},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(LoadLibraryW(c.Path), nullptr) << c.Name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) << c.Name;
    }
}

TEST_F(ModulesTest, EachLoadNeedsItsOwnFree)
{
    ASSERT_FALSE(StillLoaded()) << "an earlier test left the module loaded";
    HMODULE first = LoadLibraryW(ModulePath().c_str());
    HMODULE second = LoadLibraryW(ModulePath().c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(second, first);
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_TRUE(StillLoaded());
    EXPECT_NE(GetProcAddress(second, "KsvTestModuleAnswer"), nullptr);
    EXPECT_TRUE(FreeLibrary(second));
    EXPECT_FALSE(StillLoaded());

    // The handle is no module any more.
    SetLastError(0);
    EXPECT_FALSE(FreeLibrary(first));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(first, "KsvTestModuleAnswer"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    WCHAR name[8];
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameW(first, name, 8), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(ModulesTest, TheHostExecutableNameAndSmallBuffers)
{
    // With the executable's own folder as the system drive its Windows name
    // is "C:\" and its file name.
    char executable[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", executable, sizeof(executable) - 1), 0);
    const std::string path = executable;
    const std::string folder = path.substr(0, path.rfind('/'));
    const std::u16string expected = u"C:\\" + posix_test::Widen(path.substr(path.rfind('/') + 1));
    const auto length = static_cast<DWORD>(expected.size());
    ScopedVariable systemDrive("KESTOV_SYSTEM_DRIVE", folder.c_str());

    struct Case {
        DWORD Size;
        DWORD Result;
        std::u16string Text;  // what the buffer holds up to its terminator
        DWORD Error;          // set when the name was cut
    };
    const Case cases[] = {
        {length + 10, length, expected, 0},
        {length + 1, length, expected, 0},
        {length, length, expected.substr(0, length - 1), ERROR_INSUFFICIENT_BUFFER},
        {4, 4, u"C:\\", ERROR_INSUFFICIENT_BUFFER},
        {1, 1, u"", ERROR_INSUFFICIENT_BUFFER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Size);
        WCHAR buffer[PATH_MAX];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        SetLastError(0);
        EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, c.Size), c.Result);
        EXPECT_EQ(std::u16string(buffer), c.Text);
        EXPECT_EQ(buffer[c.Size], u'#') << "wrote past the buffer";
        if (c.Error != 0) {
            EXPECT_EQ(GetLastError(), c.Error);
        }
    }
    WCHAR untouched[1] = {u'#'};
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameW(nullptr, untouched, 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(untouched[0], u'#');
}
