// GetEnvironmentVariableW and GetSystemDirectoryA: values and Windows'
// buffer-size rules.
#include <gtest/gtest.h>

#include <string>

#include "posix_test_support.h"

using posix_test::ScopedVariable;

namespace {
// The same name twice, since ScopedVariable takes the narrow form and the function under test the
// wide one. The two must stay alike, or the tests would ask for a variable they never set.
constexpr char VariableName[] = "KSV_POSIX_TEST_VARIABLE";
constexpr char16_t WideVariableName[] = u"KSV_POSIX_TEST_VARIABLE";
}  // namespace

TEST(GetEnvironmentVariableW, BufferSizes)
{
    ScopedVariable variable(VariableName, "/tmp/ab");  // 7 units
    struct Case {
        DWORD Size;
        DWORD Result;
        bool Filled;
    };
    // Too small: the size needed with the terminator; else the length without.
    const Case cases[] = {{0, 8, false}, {1, 8, false}, {7, 8, false}, {8, 7, true}, {100, 7, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Size);
        WCHAR buffer[100];
        // With no zero anywhere in the buffer beforehand, the string read below ends after 7 units
        // only if the call wrote the terminator itself.
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        EXPECT_EQ(GetEnvironmentVariableW(WideVariableName, buffer, c.Size), c.Result);
        if (c.Filled) {
            EXPECT_EQ(std::u16string(buffer), u"/tmp/ab");
        }
    }
    // A null buffer goes with size 0, which only asks for the size: 7 units and the terminator
    // make 8.
    EXPECT_EQ(GetEnvironmentVariableW(WideVariableName, nullptr, 0), 8u);
}

TEST(GetEnvironmentVariableW, ValuesCrossAsUtf16)
{
    struct Case {
        const char* Name;
        const char* Value;
        std::u16string Expected;
    };
    // Lengths are counted in UTF-16 units, not bytes or characters: the non-ASCII row's 9 bytes
    // become 1 + 1 + 2 = 4 units. In the last row the literal is split because "\xFFb" would be
    // read as one longer hex escape.
    const Case cases[] = {
        {"a POSIX path, not mapped", "/tmp", u"/tmp"},
        {"a Windows path", "C:\\Temp", u"C:\\Temp"},
        {"non-ASCII", "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E", u"\u00E9\u20AC\U0001D11E"},
        {"bytes that are not UTF-8", "a\xFF" "b", u"a\uFFFDb"},
    };
    for (const Case& c : cases) {
        ScopedVariable variable(VariableName, c.Value);
        WCHAR buffer[64] = {};
        EXPECT_EQ(GetEnvironmentVariableW(WideVariableName, buffer, 64), c.Expected.size()) << c.Name;
        EXPECT_EQ(std::u16string(buffer), c.Expected) << c.Name;
        // The surrogate pair needs both units and the terminator.
        EXPECT_EQ(GetEnvironmentVariableW(WideVariableName, buffer, static_cast<DWORD>(c.Expected.size())),
                  c.Expected.size() + 1)
            << c.Name;
    }
}

TEST(GetEnvironmentVariableW, MissingAndEmptyVariables)
{
    // One buffer serves all the blocks below. Its first unit starts as '#', so the empty value at
    // the end has to write a terminator over it.
    WCHAR buffer[8] = {u'#'};
    {
        // Null means no variable at all, unlike the empty string further down.
        ScopedVariable variable(VariableName, nullptr);
        SetLastError(0);
        EXPECT_EQ(GetEnvironmentVariableW(WideVariableName, buffer, 8), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
    }
    {
        // The POSIX environment tells names apart by case.
        ScopedVariable variable(VariableName, "x");
        SetLastError(0);
        EXPECT_EQ(GetEnvironmentVariableW(u"ksv_posix_test_variable", buffer, 8), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
    }
    // Neither name can be set through setenv, which refuses an empty name and one with '='. Both
    // count as not found, not as a bad parameter.
    for (const char16_t* name : {u"", u"A=B"}) {
        SetLastError(0);
        EXPECT_EQ(GetEnvironmentVariableW(name, buffer, 8), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
    }
    {
        // Empty: 0 like a failure, told apart by the cleared error.
        ScopedVariable variable(VariableName, "");
        SetLastError(0xDEAD);
        EXPECT_EQ(GetEnvironmentVariableW(WideVariableName, buffer, 8), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_EQ(buffer[0], 0);
        // The terminator alone needs 1 unit, so a size query tells an empty variable from a
        // missing one, which gives 0.
        EXPECT_EQ(GetEnvironmentVariableW(WideVariableName, buffer, 0), 1u);
    }
}

TEST(GetEnvironmentVariableW, APosixFolderFromTheEnvironmentIsUsableAsItStands)
{
    // The system reads TMP and tests whether the folder exists, also when
    // tests have moved the system drive elsewhere.
    posix_test::ScratchFolder drive;
    posix_test::ScratchFolder temporary;
    // Declared after the two folders and so destroyed before them: neither variable outlives the
    // folder it names.
    ScopedVariable systemDrive("KESTOV_SYSTEM_DRIVE", drive.Path().c_str());
    ScopedVariable tmp("TMP", temporary.Path().c_str());
    WCHAR folder[1024] = {};
    ASSERT_GT(GetEnvironmentVariableW(u"TMP", folder, 1024), 0u);
    EXPECT_EQ(GetFileAttributesW(folder), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
}

TEST(GetSystemDirectoryA, BufferSizes)
{
    const std::string expected = "C:\\Windows\\System32";  // 19 characters
    struct Case {
        UINT Size;
        UINT Result;
        bool Filled;
    };
    // Size 19 holds the characters but not the terminator, so it is still too small and the answer
    // is 20; from 20 on, the answer drops to the 19 characters written.
    const Case cases[] = {{0, 20, false}, {19, 20, false}, {20, 19, true}, {260, 19, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Size);
        char buffer[260];
        std::fill(std::begin(buffer), std::end(buffer), '#');
        EXPECT_EQ(GetSystemDirectoryA(buffer, c.Size), c.Result);
        if (c.Filled) {
            EXPECT_EQ(std::string(buffer), expected);
        } else {
            EXPECT_EQ(buffer[0], '#');
        }
    }
}
