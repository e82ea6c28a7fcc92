// The registry key of processor 0 and its value "~MHz": Windows' rules for
// opening and querying, the test settings and KESTOV_REGISTRY_MHZ (which is
// read at every query, so a test sets it in its own process).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/posix/test_interface.h"
#include "posix_test_support.h"

using posix_test::ScopedVariable;

namespace {

// Relative to a root: the root goes in as a separate handle, so the path doesn't name it. The
// doubled backslashes are C++ escapes for single ones.
constexpr char16_t ProcessorKeyPath[] = u"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";

// Gives a test an open `Key` and a known starting point. Both sources that outrank the machine's
// own clock are out of the way when the body starts: the variable through the member `NoVariable`,
// a test setting through the TearDown of the test before.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so no query runs on a key that
        // did not open.
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, ProcessorKeyPath, 0, KEY_READ, &Key),
                  static_cast<LSTATUS>(ERROR_SUCCESS));
    }
    void TearDown() override
    {
        RegCloseKey(Key);
        // The setting is made by free functions and outlives the fixture object; without this it
        // would carry over into the next test of the same process.
        ksv_test::UseMachineMHz();
    }

    // The value as the system reads it; the status, and the value in `mhz`.
    LSTATUS Query(DWORD& mhz)
    {
        // Goes in as the capacity of the buffer and comes back as the size of the value, hence the
        // check after the call.
        DWORD size = sizeof(mhz);
        DWORD type = 0;
        // Cleared so that the answer of an earlier query can't pass for this one when the call
        // fails.
        mhz = 0;
        const LSTATUS status =
            RegQueryValueExW(Key, u"~MHz", nullptr, &type, reinterpret_cast<LPBYTE>(&mhz), &size);
        if (status == ERROR_SUCCESS) {
            EXPECT_EQ(type, REG_DWORD);
            EXPECT_EQ(size, sizeof(DWORD));
        }
        return status;
    }

    // A null value removes the variable, so one set outside the test run has no effect. As a
    // member it is built before SetUp and destroyed after TearDown, which puts the outer value
    // back.
    ScopedVariable NoVariable {"KESTOV_REGISTRY_MHZ", nullptr};
    HKEY Key = nullptr;
};

constexpr LSTATUS Success = ERROR_SUCCESS;

}  // namespace

TEST(RegistryKeys, OnlyTheProcessorKeyOpensAndOnlyForReading)
{
    struct Case {
        const char* Name;
        HKEY Root;
        const char16_t* SubKey;
        REGSAM Access;
        LSTATUS Status;
    };
    // Each row after the first changes one argument of the first, so the status belongs to that
    // argument. The two odd roots differ: 0x80000001 is accepted as a root that lacks this path
    // (not found), while 0x1234 is no handle at all (invalid handle).
    const Case cases[] = {
        {"the key", HKEY_LOCAL_MACHINE, ProcessorKeyPath, KEY_READ, ERROR_SUCCESS},
        {"in other case", HKEY_LOCAL_MACHINE, u"hardware\\description\\SYSTEM\\centralprocessor\\0", KEY_READ,
         ERROR_SUCCESS},
        {"for querying only", HKEY_LOCAL_MACHINE, ProcessorKeyPath, KEY_QUERY_VALUE, ERROR_SUCCESS},
        {"another processor", HKEY_LOCAL_MACHINE, u"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\1", KEY_READ,
         ERROR_FILE_NOT_FOUND},
        {"the parent", HKEY_LOCAL_MACHINE, u"HARDWARE\\DESCRIPTION\\System\\CentralProcessor", KEY_READ,
         ERROR_FILE_NOT_FOUND},
        {"slashes are part of a name", HKEY_LOCAL_MACHINE, u"HARDWARE/DESCRIPTION/System/CentralProcessor/0",
         KEY_READ, ERROR_FILE_NOT_FOUND},
        {"under another root", reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u)), ProcessorKeyPath,
         KEY_READ, ERROR_FILE_NOT_FOUND},
        {"for writing (KEY_SET_VALUE)", HKEY_LOCAL_MACHINE, ProcessorKeyPath, 0x0002, ERROR_ACCESS_DENIED},
        {"under no key at all", reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x1234)), ProcessorKeyPath,
         KEY_READ, ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        // Starts as a non-null dummy, so that the null expected after a refusal shows that the
        // call itself cleared it.
        HKEY key = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(1));
        EXPECT_EQ(RegOpenKeyExW(c.Root, c.SubKey, 0, c.Access, &key), c.Status) << c.Name;
        if (c.Status == ERROR_SUCCESS) {
            EXPECT_NE(key, nullptr) << c.Name;
            EXPECT_EQ(RegCloseKey(key), Success) << c.Name;
        } else {
            EXPECT_EQ(key, nullptr) << c.Name;
        }
    }
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, ProcessorKeyPath, 0, KEY_READ, nullptr),
              static_cast<LSTATUS>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x1234))),
              static_cast<LSTATUS>(ERROR_INVALID_HANDLE));
}

// The key is opened once, in SetUp, yet the queries see three different settings: the value is
// looked up at the query, not at the open.
TEST_F(RegistryTest, ATestSettingFixesOrRemovesTheValue)
{
    DWORD mhz = 0;
    ksv_test::SetRegistryMHz(2400);
    EXPECT_EQ(Query(mhz), Success);
    EXPECT_EQ(mhz, 2400u);
    ksv_test::SetRegistryMHz(0);  // a value of 0 is a value
    EXPECT_EQ(Query(mhz), Success);
    EXPECT_EQ(mhz, 0u);
    // The key stays open and valid while its value is gone, so the status is "not found" and not
    // "invalid handle".
    ksv_test::RemoveRegistryMHz();
    EXPECT_EQ(Query(mhz), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
}

TEST_F(RegistryTest, QuerySizesFollowWindows)
{
    // Four different bytes, so a wrong byte order or a partial copy shows up in the comparison
    // below.
    ksv_test::SetRegistryMHz(0x01020304);
    struct Case {
        const char* Name;
        bool WithData;
        bool WithSize;
        DWORD SizeIn;
        LSTATUS Status;
        bool Written;
    };
    const Case cases[] = {
        {"no buffer: the size", false, true, 0, ERROR_SUCCESS, false},
        {"too small", true, true, 3, ERROR_MORE_DATA, false},
        {"exactly four bytes", true, true, 4, ERROR_SUCCESS, true},
        {"larger", true, true, 16, ERROR_SUCCESS, true},
        {"a buffer without its size", true, false, 0, ERROR_INVALID_PARAMETER, false},
        {"neither: whether it exists", false, false, 0, ERROR_SUCCESS, false},
    };
    for (const Case& c : cases) {
        BYTE data[16];
        // 0xEE occurs nowhere in the value, so a byte that was written can be told from one that
        // was left alone.
        std::fill(std::begin(data), std::end(data), BYTE {0xEE});
        DWORD size = c.SizeIn;
        EXPECT_EQ(RegQueryValueExW(Key, u"~MHz", nullptr, nullptr, c.WithData ? data : nullptr,
                                   c.WithSize ? &size : nullptr),
                  c.Status)
            << c.Name;
        // Sizes of 0, 3, 4 and 16 going in all come back as 4, the size of the value. The refused
        // 3 is included: the caller learns how much room to bring.
        if (c.WithSize && c.Status != ERROR_INVALID_PARAMETER) {
            EXPECT_EQ(size, 4u) << c.Name;
        }
        const BYTE expected[] = {0x04, 0x03, 0x02, 0x01, 0xEE};  // little-endian, then untouched
        const BYTE untouched[] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        // Compares one byte more than the value has. In the "larger" row the fifth byte must still
        // be 0xEE although there was room for it.
        EXPECT_EQ(std::memcmp(data, c.Written ? expected : untouched, 5), 0) << c.Name;
    }
}

TEST_F(RegistryTest, OnlyTheClockValueIsThere)
{
    ksv_test::SetRegistryMHz(2400);
    DWORD reserved = 0;
    DWORD mhz = 0;
    DWORD size = sizeof(mhz);
    auto* data = reinterpret_cast<LPBYTE>(&mhz);
    EXPECT_EQ(RegQueryValueExW(Key, u"~mhz", nullptr, nullptr, data, &size), Success) << "names ignore case";
    EXPECT_EQ(mhz, 2400u);
    // Near misses: without the tilde, with a trailing space, and the empty and null names, which
    // Windows takes for a key's default value.
    for (const char16_t* name : {u"MHz", u"~MHz ", u"", static_cast<const char16_t*>(nullptr)}) {
        // Reset in each round because the call may write to it.
        size = sizeof(mhz);
        EXPECT_EQ(RegQueryValueExW(Key, name, nullptr, nullptr, data, &size),
                  static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    }
    size = sizeof(mhz);
    EXPECT_EQ(RegQueryValueExW(Key, u"~MHz", &reserved, nullptr, data, &size),
              static_cast<LSTATUS>(ERROR_INVALID_PARAMETER));
    // A valid root handle without this value is "not found"; the made-up handle after it is
    // "invalid".
    EXPECT_EQ(RegQueryValueExW(HKEY_LOCAL_MACHINE, u"~MHz", nullptr, nullptr, data, &size),
              static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(RegQueryValueExW(reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x1234)), u"~MHz", nullptr, nullptr,
                               data, &size),
              static_cast<LSTATUS>(ERROR_INVALID_HANDLE));
}

TEST_F(RegistryTest, TheEnvironmentVariableAppliesWhenNoTestSettingIsMade)
{
    // Taken while neither the variable nor a test setting applies. The status is kept too, because
    // a machine that doesn't tell its clock answers "not found", and ignored text must then give
    // that same answer.
    DWORD machine = 0;
    const LSTATUS machineStatus = Query(machine);
    struct Case {
        const char* Value;
        LSTATUS Status;
        DWORD MHz;  // when it is not the machine's
        bool Machine;
    };
    // 4294967295 is the largest DWORD. One more doesn't fit and is ignored as a whole; it must not
    // wrap round to 0.
    const Case cases[] = {
        {"1234", ERROR_SUCCESS, 1234, false},
        {"0", ERROR_SUCCESS, 0, false},
        {"4294967295", ERROR_SUCCESS, 4294967295u, false},
        {"none", ERROR_FILE_NOT_FOUND, 0, false},
        // Anything else is ignored.
        {"12x", machineStatus, machine, true},
        {"-5", machineStatus, machine, true},
        {"4294967296", machineStatus, machine, true},
        {"", machineStatus, machine, true},
    };
    for (const Case& c : cases) {
        ScopedVariable variable("KESTOV_REGISTRY_MHZ", c.Value);
        DWORD mhz = 0;
        EXPECT_EQ(Query(mhz), c.Status) << c.Value;
        if (c.Status == ERROR_SUCCESS) {
            EXPECT_EQ(mhz, c.MHz) << c.Value;
        }
    }
    // Both sources are set from here on. 99 hides 1234, removal hides it as well, and only
    // UseMachineMHz lets the variable show through again.
    ScopedVariable variable("KESTOV_REGISTRY_MHZ", "1234");
    ksv_test::SetRegistryMHz(99);
    DWORD mhz = 0;
    EXPECT_EQ(Query(mhz), Success);
    EXPECT_EQ(mhz, 99u) << "the test setting comes first";
    ksv_test::RemoveRegistryMHz();
    EXPECT_EQ(Query(mhz), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    ksv_test::UseMachineMHz();
    EXPECT_EQ(Query(mhz), Success);
    EXPECT_EQ(mhz, 1234u);
}

TEST_F(RegistryTest, TheMachineValueIsThereWhenTheMachineTellsItsClock)
{
    // Tests only that the file opens; its content is not looked at.
    const auto readable = [](const char* path) { return std::ifstream(path).good(); };
    bool machineTells = readable("/sys/devices/system/cpu/cpu0/cpufreq/base_frequency") ||
                        readable("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
    std::ifstream cpuinfo("/proc/cpuinfo");
    // Skipped when a cpufreq file was readable, and ended by the first match. `rfind(..., 0) == 0`
    // means "starts with".
    for (std::string line; !machineTells && std::getline(cpuinfo, line);) {
        machineTells = line.rfind("cpu MHz", 0) == 0;
    }
    DWORD first = 0;
    DWORD second = 0;
    if (!machineTells) {
        EXPECT_EQ(Query(first), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
        return;
    }
    ASSERT_EQ(Query(first), Success);
    EXPECT_GT(first, 0u);
    // Also catches a missed conversion: cpufreq files count in kHz, so a 2.4 GHz clock passed on
    // as it stands would be 2400000.
    EXPECT_LT(first, 100000u);
    ASSERT_EQ(Query(second), Success);
    EXPECT_EQ(second, first) << "read once, so that two reads agree";
}
