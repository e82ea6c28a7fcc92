// The path rule, seen through the calls that use it: Windows-form paths
// reach the files the rule names (GetFileAttributesW), and POSIX paths come
// back in Windows form (GetModuleFileNameW of a module loaded from a chosen
// place).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "posix_test_support.h"

using posix_test::ScopedVariable;
using posix_test::ScratchFolder;
using posix_test::Widen;

namespace {

// A tree in which every name the rule might produce by mistake is missing:
//   <scratch>/drive/a/b.txt          the emulated system drive holds a\b.txt
//   <scratch>/drive/Program Files/x.dll
//   <scratch>/posix/c.txt            outside the emulated drive
//   <scratch>/posix/é/ü.txt          non-ASCII names
//   <scratch>/posix/𝄞.txt            a name outside the BMP
class PathMappingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* folder : {"drive", "drive/a", "drive/Program Files", "posix", "posix/\xC3\xA9"}) {
            ASSERT_EQ(mkdir((Scratch / folder).c_str(), 0755), 0) << folder;
        }
        for (const char* file : {"drive/a/b.txt", "drive/Program Files/x.dll", "posix/c.txt",
                                 "posix/\xC3\xA9/\xC3\xBC.txt", "posix/\xF0\x9D\x84\x9E.txt"}) {
            posix_test::WriteText(Scratch / file, "x");
        }
    }

    struct LookupCase {
        const char* Name;
        std::u16string Path;
        DWORD Attributes;  // INVALID_FILE_ATTRIBUTES: expect Error
        DWORD Error;
    };

    // In a case's path "$S" stands for the scratch folder as a POSIX path,
    // "$W" for the same with backslashes.
    std::u16string Expand(const std::u16string& pattern) const
    {
        std::u16string windowsForm = Widen(Scratch.Path());
        for (char16_t& c : windowsForm) {
            c = c == u'/' ? u'\\' : c;
        }
        std::u16string result = pattern;
        for (const auto& [marker, text] : {std::make_pair(u"$S", Widen(Scratch.Path())),
                                           std::make_pair(u"$W", windowsForm)}) {
            const size_t at = result.find(marker);
            if (at != std::u16string::npos) {
                result.replace(at, 2, text);
            }
        }
        return result;
    }

    void CheckLookups(const std::vector<LookupCase>& cases) const
    {
        for (const LookupCase& c : cases) {
            const std::u16string path = Expand(c.Path);
            SetLastError(0xDEAD);
            EXPECT_EQ(GetFileAttributesW(path.c_str()), c.Attributes) << c.Name;
            if (c.Attributes == INVALID_FILE_ATTRIBUTES) {
                EXPECT_EQ(GetLastError(), c.Error) << c.Name;
            }
        }
    }

    ScratchFolder Scratch;
};

constexpr DWORD Missing = INVALID_FILE_ATTRIBUTES;
constexpr DWORD File = FILE_ATTRIBUTE_NORMAL;
constexpr DWORD Folder = FILE_ATTRIBUTE_DIRECTORY;

}  // namespace

TEST_F(PathMappingTest, WithSystemDriveSetDriveCIsThatFolder)
{
    const std::string drive = Scratch / "drive";
    ScopedVariable systemDrive("KESTOV_SYSTEM_DRIVE", drive.c_str());
    const std::vector<LookupCase> cases = {
        {"drive C, backslashes", u"C:\\a\\b.txt", File, 0},
        {"lower-case letter, slashes", u"c:/a/b.txt", File, 0},
        {"a folder", u"C:\\a", Folder, 0},
        {"the drive's root", u"C:\\", Folder, 0},
        {"a name with a space", u"C:\\Program Files\\x.dll", File, 0},
        {"one backslash: the system drive", u"\\a\\b.txt", File, 0},
        {"the system drive's root", u"\\", Folder, 0},
        {"drive Z is the POSIX root", u"Z:$S\\posix\\c.txt", File, 0},
        {"lower-case z, slashes", u"z:$S/posix/c.txt", File, 0},
        {"one slash: a POSIX path as it stands", u"$S/posix/c.txt", File, 0},
        {"a POSIX path with a backslash", u"$S/posix\\c.txt", File, 0},
        {"drive C does not reach outside it", u"C:$W\\posix\\c.txt", Missing, ERROR_PATH_NOT_FOUND},
        {"nor does one backslash", u"$W\\posix\\c.txt", Missing, ERROR_PATH_NOT_FOUND},
        {"a missing file", u"C:\\a\\none.txt", Missing, ERROR_FILE_NOT_FOUND},
        {"a missing folder", u"C:\\none\\b.txt", Missing, ERROR_PATH_NOT_FOUND},
        {"another drive", u"D:\\a\\b.txt", Missing, ERROR_PATH_NOT_FOUND},
        {"drive-relative", u"C:a\\b.txt", Missing, ERROR_PATH_NOT_FOUND},
        {"UNC", u"\\\\server\\share\\a\\b.txt", Missing, ERROR_PATH_NOT_FOUND},
        {"UNC with slashes", u"//server/share", Missing, ERROR_PATH_NOT_FOUND},
        {"empty", u"", Missing, ERROR_PATH_NOT_FOUND},
    };
    CheckLookups(cases);
}

TEST_F(PathMappingTest, WithoutSystemDriveDriveCIsThePosixRoot)
{
    for (const char* value : {static_cast<const char*>(nullptr), "/", "relative/is/ignored"}) {
        ScopedVariable systemDrive("KESTOV_SYSTEM_DRIVE", value);
        const std::vector<LookupCase> cases = {
            {"drive C", u"C:$W\\posix\\c.txt", File, 0},
            {"drive Z", u"Z:$W\\posix\\c.txt", File, 0},
            {"one backslash", u"$W\\posix\\c.txt", File, 0},
            {"one slash", u"$S/posix/c.txt", File, 0},
            {"the root", u"C:\\", Folder, 0},
            {"no drive folder inside", u"C:\\a\\b.txt", Missing, ERROR_PATH_NOT_FOUND},
        };
        SCOPED_TRACE(value != nullptr ? value : "(unset)");
        CheckLookups(cases);
    }
}

TEST_F(PathMappingTest, TrailingSlashesOfTheSystemDriveDoNotCount)
{
    const std::string drive = Scratch / "drive//";
    ScopedVariable systemDrive("KESTOV_SYSTEM_DRIVE", drive.c_str());
    EXPECT_EQ(GetFileAttributesW(u"C:\\a\\b.txt"), File);
}

TEST_F(PathMappingTest, NonAsciiNamesCrossAsUtf8)
{
    ScopedVariable systemDrive("KESTOV_SYSTEM_DRIVE", nullptr);
    const std::vector<LookupCase> cases = {
        {"two-byte letters", u"Z:$S\\posix\\\u00E9\\\u00FC.txt", File, 0},
        {"a surrogate pair", u"Z:$S\\posix\\\U0001D11E.txt", File, 0},
        // The same letters decomposed are other names.
        {"e and a combining accent", u"Z:$S\\posix\\e\u0301\\\u00FC.txt", Missing, ERROR_PATH_NOT_FOUND},
    };
    CheckLookups(cases);

    // A lone high surrogate is no name at all.
    std::u16string broken = Expand(u"Z:$S\\posix\\x.txt");
    broken[broken.size() - 5] = static_cast<char16_t>(0xD834);
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesW(broken.c_str()), Missing);
    EXPECT_NE(GetLastError(), 0u);
}

TEST_F(PathMappingTest, RelativePathsStartAtTheCurrentFolder)
{
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(chdir((Scratch / "drive").c_str()), 0);
    const DWORD backslashes = GetFileAttributesW(u"a\\b.txt");
    const DWORD dotted = GetFileAttributesW(u".\\a\\..\\a\\b.txt");
    const DWORD folder = GetFileAttributesW(u"a");
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(backslashes, File);
    EXPECT_EQ(dotted, File);
    EXPECT_EQ(folder, Folder);
}

// POSIX -> Windows: copies of the test module in chosen folders report their
// own path through GetModuleFileNameW, and that path loads the same module.
class ModulePathTest : public ::testing::Test {
protected:
    // Copies the test module to <scratch>/<relative> and loads it by its
    // POSIX path; null when that fails.
    HMODULE LoadCopy(const std::string& relative)
    {
        std::string folder = Scratch.Path();
        size_t start = 0;
        for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', start)) {
            folder += "/" + relative.substr(start, slash - start);
            mkdir(folder.c_str(), 0755);
            start = slash + 1;
        }
        const std::string target = Scratch / relative;
        posix_test::WriteText(target, posix_test::ReadText(KESTOV_POSIX_TEST_MODULE));
        std::u16string path;
        for (unsigned char c : target) {
            path.push_back(c);  // only ASCII folders are loaded this way
        }
        HMODULE module = LoadLibraryW(path.c_str());
        if (module != nullptr) {
            Loaded.push_back(module);
        }
        return module;
    }

    std::u16string FileName(HMODULE module)
    {
        WCHAR buffer[1024] = {};
        const DWORD length = GetModuleFileNameW(module, buffer, 1024);
        return std::u16string(buffer, length);
    }

    void TearDown() override
    {
        for (HMODULE module : Loaded) {
            FreeLibrary(module);
        }
    }

    // The scratch folder as it appears after a drive letter.
    std::u16string ScratchInWindowsForm() const
    {
        std::u16string path = Widen(Scratch.Path());
        for (char16_t& c : path) {
            if (c == u'/') {
                c = u'\\';
            }
        }
        return path;
    }

    ScratchFolder Scratch;
    std::vector<HMODULE> Loaded;
};

TEST_F(ModulePathTest, PathsUnderTheSystemDriveGetDriveCAndOthersDriveZ)
{
    HMODULE inside = LoadCopy("drive/Program Files/Common Files/inside.so");
    HMODULE outside = LoadCopy("elsewhere/outside.so");
    ASSERT_NE(inside, nullptr);
    ASSERT_NE(outside, nullptr);
    {
        const std::string drive = Scratch / "drive";
        ScopedVariable systemDrive("KESTOV_SYSTEM_DRIVE", drive.c_str());
        EXPECT_EQ(FileName(inside), u"C:\\Program Files\\Common Files\\inside.so");
        EXPECT_EQ(FileName(outside), u"Z:" + ScratchInWindowsForm() + u"\\elsewhere\\outside.so");
    }
    {
        // A folder that only starts with the drive's name is not inside it.
        const std::string prefix = Scratch / "dri";
        ScopedVariable systemDrive("KESTOV_SYSTEM_DRIVE", prefix.c_str());
        EXPECT_EQ(FileName(inside), u"Z:" + ScratchInWindowsForm() + u"\\drive\\Program Files\\Common Files\\inside.so");
    }
    ScopedVariable systemDrive("KESTOV_SYSTEM_DRIVE", nullptr);
    EXPECT_EQ(FileName(outside), u"C:" + ScratchInWindowsForm() + u"\\elsewhere\\outside.so");
}

TEST_F(ModulePathTest, NamesThatAreNotUtf8SurviveTheRoundTrip)
{
    ScopedVariable systemDrive("KESTOV_SYSTEM_DRIVE", nullptr);
    struct Case {
        const char* Folder;
        std::u16string Expected;  // the folder's name on the Windows side
    };
    const Case cases[] = {
        {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
        {"\xF0\x9D\x84\x9E", u"\U0001D11E"},
        // Latin-1 "é" and a cut-off sequence: each stray byte as U+DC00 + byte.
        {"caf\xE9", u"caf\xDCE9"},
        {"x\xE2\x82", u"x\xDCE2\xDC82"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Expected.size());
        const std::string posixPath = Scratch / (std::string(c.Folder) + "/m.so");
        mkdir((Scratch / c.Folder).c_str(), 0755);
        posix_test::WriteText(posixPath, posix_test::ReadText(KESTOV_POSIX_TEST_MODULE));
        // Only the right bytes find the copy; its reported name must be the
        // Windows path that loaded it.
        const std::u16string windowsPath = u"C:" + ScratchInWindowsForm() + u"\\" + c.Expected + u"\\m.so";
        HMODULE byWindowsPath = LoadLibraryW(windowsPath.c_str());
        ASSERT_NE(byWindowsPath, nullptr);
        Loaded.push_back(byWindowsPath);
        EXPECT_EQ(FileName(byWindowsPath), windowsPath);
    }
}
