// The registry as the system reads it: one key under HKEY_LOCAL_MACHINE,
// the description of processor 0, with one value, "~MHz" (REG_DWORD), that
// processor's clock read from the machine unless the test build fixes it.
#include "platform/posix/posix_platform.h"
#include "platform/posix/registry_override.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

struct KsvRegistryKey {
    int Unused;
};

namespace {

KsvRegistryKey ProcessorKeyObject;
const HKEY ProcessorKey = &ProcessorKeyObject;

constexpr char16_t ProcessorKeyPath[] = u"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
constexpr char16_t ClockValueName[] = u"~MHz";
constexpr REGSAM ReadRights = KEY_READ | 0x0100u /* KEY_WOW64_64KEY */ | 0x0200u /* KEY_WOW64_32KEY */;

bool IsPredefinedKey(HKEY key)
{
    const auto value = reinterpret_cast<ULONG_PTR>(key);
    return value >= 0x80000000u && value <= 0x80000006u;
}

// Names of keys and values ignore case, as Windows compares them.
bool EqualIgnoringCase(LPCWSTR a, const char16_t* b)
{
    const auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c; };
    size_t i = 0;
    for (; a[i] != 0 && b[i] != 0; ++i) {
        if (fold(a[i]) != fold(b[i])) {
            return false;
        }
    }
    return a[i] == b[i];
}

bool ParseDecimal(const std::string& text, DWORD& value)
{
    if (text.empty() || text.size() > 10) {
        return false;
    }
    ULONG64 result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        result = result * 10 + static_cast<ULONG64>(c - '0');
    }
    if (result > 0xFFFFFFFFull) {
        return false;
    }
    value = static_cast<DWORD>(result);
    return true;
}

// A frequency in kHz from a cpufreq file, as whole MHz.
bool ReadCpufreqMHz(const char* path, DWORD& mhz)
{
    std::ifstream file(path);
    std::string text;
    if (!(file >> text)) {
        return false;
    }
    DWORD kilohertz = 0;
    if (!ParseDecimal(text, kilohertz) || kilohertz == 0) {
        return false;
    }
    mhz = static_cast<DWORD>((static_cast<ULONG64>(kilohertz) + 500) / 1000);
    return true;
}

// The "cpu MHz" line of processor 0 in /proc/cpuinfo, rounded.
bool ReadCpuinfoMHz(DWORD& mhz)
{
    std::ifstream file("/proc/cpuinfo");
    std::string line;
    bool inProcessor0 = false;
    while (std::getline(file, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string key = line.substr(0, colon);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) {
            key.pop_back();
        }
        const std::string value = line.substr(colon + 1);
        if (key == "processor") {
            if (inProcessor0) {
                return false;  // processor 0 has no such line
            }
            inProcessor0 = std::strtol(value.c_str(), nullptr, 10) == 0;
        } else if (inProcessor0 && key == "cpu MHz") {
            char* end = nullptr;
            const double reading = std::strtod(value.c_str(), &end);
            if (end == value.c_str() || !(reading > 0.0) || reading >= 4294967295.0) {
                return false;
            }
            mhz = static_cast<DWORD>(std::lround(reading));
            return true;
        }
    }
    return false;
}

// Read once: the cpuinfo figure follows frequency scaling, and the value
// should not move between two reads of one process.
bool MachineMHz(DWORD& mhz)
{
    static std::once_flag once;
    static bool present = false;
    static DWORD machineMHz = 0;
    std::call_once(once, [] {
        present = ReadCpufreqMHz("/sys/devices/system/cpu/cpu0/cpufreq/base_frequency", machineMHz) ||
                  ReadCpufreqMHz("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", machineMHz) ||
                  ReadCpuinfoMHz(machineMHz);
    });
    mhz = machineMHz;
    return present;
}

// The value as it stands now: the test build's say, else the machine.
bool ClockMHz(DWORD& mhz)
{
    switch (ksv_registry::ClockOverride(mhz)) {
    case ksv_registry::Override::Fixed:
        return true;
    case ksv_registry::Override::Absent:
        return false;
    case ksv_registry::Override::None:
        break;
    }
    return MachineMHz(mhz);
}

}  // namespace

LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult)
{
    (void)ulOptions;
    if (phkResult == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *phkResult = nullptr;
    if (hKey != ProcessorKey && !IsPredefinedKey(hKey)) {
        return ERROR_INVALID_HANDLE;
    }
    // No subkey opens the key itself again.
    HKEY opened = hKey;
    if (lpSubKey != nullptr && lpSubKey[0] != 0) {
        if (hKey != HKEY_LOCAL_MACHINE || !EqualIgnoringCase(lpSubKey, ProcessorKeyPath)) {
            return ERROR_FILE_NOT_FOUND;
        }
        opened = ProcessorKey;
    }
    // The hardware description is read-only to programs.
    if ((samDesired & ~ReadRights) != 0) {
        return ERROR_ACCESS_DENIED;
    }
    *phkResult = opened;
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData)
{
    if (hKey != ProcessorKey) {
        // The root keys hold no values here.
        return IsPredefinedKey(hKey) ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_HANDLE;
    }
    if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    DWORD mhz = 0;
    if (lpValueName == nullptr || !EqualIgnoringCase(lpValueName, ClockValueName) || !ClockMHz(mhz)) {
        return ERROR_FILE_NOT_FOUND;
    }
    if (lpType != nullptr) {
        *lpType = REG_DWORD;
    }
    LSTATUS status = ERROR_SUCCESS;
    if (lpData != nullptr) {
        if (*lpcbData < sizeof(DWORD)) {
            status = ERROR_MORE_DATA;
        } else {
            std::memcpy(lpData, &mhz, sizeof(DWORD));
        }
    }
    if (lpcbData != nullptr) {
        *lpcbData = sizeof(DWORD);
    }
    return status;
}

LSTATUS WINAPI RegCloseKey(HKEY hKey)
{
    return hKey == ProcessorKey || IsPredefinedKey(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
