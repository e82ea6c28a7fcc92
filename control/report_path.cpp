/*
 * Builds two file paths as zero-terminated wide strings in the caller's buffers. The report path
 * comes first, from the executable's folder, the clock and the process id; the schedule path is
 * derived from its text, so both share one stem. On false, the buffer may hold a partial path.
 */
#include "control/report_path.h"

namespace {

// Appends `value` in `base` (10 or 16, lower case) without leading zeros.
bool AppendNumber(WCHAR* target, size_t capacity, ULONG value, ULONG base)
{
    char digits[12];
    int count = 0;
    // Digits come out lowest first, so 6700 in base 16 gives "c2a1", reversed below to "1a2c";
    // testing at the end lets 0 yield "0".
    do {
        digits[count++] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0);
    char text[12];
    for (int i = 0; i < count; ++i) {
        text[i] = digits[count - 1 - i];
    }
    text[count] = 0;
    return WideAppendAscii(target, capacity, text);
}

}  // namespace

bool MakeReportPath(WCHAR* path, size_t capacity)
{
    WCHAR directory[ReportPathCapacity] = {};
    const DWORD length = GetModuleFileNameW(nullptr, directory, ReportPathCapacity);
    // A length equal to the buffer size means the path was truncated.
    if (length == 0 || length >= ReportPathCapacity) {
        return false;
    }
    WCHAR* lastSeparator = nullptr;
    for (WCHAR* p = directory; *p != 0; ++p) {
        if (*p == KSV_W('\\')) {
            lastSeparator = p;
        }
    }
    if (lastSeparator == nullptr) {
        return false;
    }
    *lastSeparator = 0;

    SYSTEMTIME now = {};
    GetSystemTime(&now);
    const DWORD processId = GetCurrentProcessId();

    // "%s%s%d-%d-%d__%d-%d-%d__0x%lx.txt"
    path[0] = 0;
    // The chain stops at the first append that fails.
    return WideAppend(path, capacity, directory) &&
           WideAppend(path, capacity, KSV_W("\\MarlowenKestov\\Kestov_")) &&
           AppendNumber(path, capacity, now.wMonth, 10) && WideAppendAscii(path, capacity, "-") &&
           AppendNumber(path, capacity, now.wDay, 10) && WideAppendAscii(path, capacity, "-") &&
           AppendNumber(path, capacity, now.wYear, 10) && WideAppendAscii(path, capacity, "__") &&
           AppendNumber(path, capacity, now.wHour, 10) && WideAppendAscii(path, capacity, "-") &&
           AppendNumber(path, capacity, now.wMinute, 10) && WideAppendAscii(path, capacity, "-") &&
           AppendNumber(path, capacity, now.wSecond, 10) && WideAppendAscii(path, capacity, "__0x") &&
           AppendNumber(path, capacity, processId, 16) && WideAppendAscii(path, capacity, ".txt");
}

bool MakeSchedulePath(const WCHAR* reportPath, WCHAR* path, size_t capacity)
{
    size_t length = 0;
    while (reportPath[length] != 0) {
        ++length;
    }
    const WCHAR* suffix = KSV_W(".txt");
    // Keeps length - 4 below from wrapping around, and path[0] within the buffer.
    if (length < 4 || capacity == 0) {
        return false;
    }
    for (size_t i = 0; i < 4; ++i) {
        if (reportPath[length - 4 + i] != suffix[i]) {
            return false;
        }
    }
    path[0] = 0;
    for (size_t i = 0; i < length - 4; ++i) {
        // Leaves room for the terminator, written after each unit so that the suffix can be
        // appended.
        if (i + 1 >= capacity) {
            return false;
        }
        path[i] = reportPath[i];
        path[i + 1] = 0;
    }
    // Two units longer than ".txt", so a 258-unit report path fits in 260 but its schedule path
    // does not.
    return WideAppendAscii(path, capacity, ".sched");
}
