#include "capture/unique_temp_name.h"

ULONG TraceFileCounter = 1;

namespace {

size_t PreviousPrefixLength = 0;
constexpr ULONG MaxCandidates = 2147483647u;
// A folder that refuses every test (no search permission) refuses them all:
// past this many refusals the folder is given up, not tried 2^31 times.
constexpr ULONG MaxRefusedCandidates = 64;
constexpr size_t FolderCapacity = 1024;

bool PathExists(LPCWSTR path)
{
    return path[0] != 0 && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

// The folder from the environment variable TMP, when it is set and exists.
bool TmpFolder(WCHAR* folder, size_t capacity)
{
    const DWORD length = GetEnvironmentVariableW(KSV_W("TMP"), folder, static_cast<DWORD>(capacity));
    return length > 0 && length < capacity && PathExists(folder);
}

enum class NameTest { Free, Taken, Refused };

// The name itself, then the name with ".etl": the trace file another host
// of the same folder is writing has that name, and its sessions' names
// must never be chosen here too.
NameTest TestCandidate(WCHAR* candidate)
{
    if (GetFileAttributesW(candidate) != INVALID_FILE_ATTRIBUTES) {
        return NameTest::Taken;
    }
    if (GetLastError() == ERROR_ACCESS_DENIED) {
        return NameTest::Refused;
    }
    const size_t length = WideLength(candidate);
    if (!WideAppend(candidate, length + 5, KSV_W(".etl"))) {
        return NameTest::Refused;
    }
    const DWORD attributes = GetFileAttributesW(candidate);
    const DWORD error = GetLastError();
    candidate[length] = 0;
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        return NameTest::Taken;
    }
    return error == ERROR_ACCESS_DENIED ? NameTest::Refused : NameTest::Free;
}

void AppendDecimal(WCHAR* target, ULONG value)
{
    WCHAR digits[12];
    int count = 0;
    do {
        digits[count++] = static_cast<WCHAR>(KSV_W('0') + value % 10);
        value /= 10;
    } while (value != 0);
    WCHAR* end = target + WideLength(target);
    while (count > 0) {
        *end++ = digits[--count];
    }
    *end = 0;
}

}  // namespace

bool MakeUniqueTempName(LPCWSTR directory, LPCWSTR prefix, WCHAR* name, size_t capacity)
{
    WCHAR folder[FolderCapacity] = {};
    if (!TmpFolder(folder, FolderCapacity)) {
        folder[0] = 0;
        if (!(PathExists(directory) && WideCopy(folder, FolderCapacity, directory))) {
            WideCopy(folder, FolderCapacity, PathExists(KSV_W("\\")) ? KSV_W("\\") : KSV_W("."));
        }
    }

    // Room for the folder, a separator, the prefix, ten digits and ".etl".
    WCHAR base[FolderCapacity + 20] = {};
    WideCopy(base, FolderCapacity, folder);
    const size_t folderLength = WideLength(base);
    const bool endsInSeparator =
        folderLength > 0 && (base[folderLength - 1] == KSV_W('\\') || base[folderLength - 1] == KSV_W('/'));
    if ((!endsInSeparator && !WideAppend(base, FolderCapacity, KSV_W("\\"))) ||
        !WideAppend(base, FolderCapacity, prefix)) {
        return false;
    }

    const size_t prefixLength = WideLength(prefix);
    if (prefixLength > PreviousPrefixLength) {
        TraceFileCounter = 1;
    }
    PreviousPrefixLength = prefixLength;

    const size_t baseLength = WideLength(base);
    ULONG refused = 0;
    for (ULONG tried = 0; tried < MaxCandidates; ++tried) {
        ++TraceFileCounter;
        base[baseLength] = 0;
        AppendDecimal(base, TraceFileCounter);
        const NameTest test = TestCandidate(base);
        if (test == NameTest::Taken) {
            continue;
        }
        if (test == NameTest::Refused) {
            if (++refused == MaxRefusedCandidates) {
                return false;
            }
            continue;  // the test was refused: not known to be free
        }
        return WideCopy(name, capacity, base);
    }
    return false;
}
