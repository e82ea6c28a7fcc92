// Our own files on Windows, told by the handle's file information: the
// volume serial number and file index, the link count, and whether the name
// is a reparse point (a link) itself. The owner is not compared: a file the
// process could open there was made under its own account's rights, and
// TMP is the user's own folder.
#include "platform/platform.h"

namespace {

bool ReadInformation(LPCWSTR path, BY_HANDLE_FILE_INFORMATION& information)
{
    // No access asked beyond the attributes; the reparse point is opened
    // itself, not followed.
    HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool read = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &information) != 0;
    CloseHandle(file);
    if (!read) {
        return false;
    }
    if ((information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        information.nNumberOfLinks != 1) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

}  // namespace

bool NoteOwnFile(LPCWSTR path, OwnFileIdentity* identity)
{
    BY_HANDLE_FILE_INFORMATION information;
    if (identity == nullptr || path == nullptr || path[0] == 0 || !ReadInformation(path, information)) {
        return false;
    }
    identity->Volume = information.dwVolumeSerialNumber;
    identity->Index = (static_cast<ULONGLONG>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return true;
}

bool IsNotedOwnFile(LPCWSTR path, const OwnFileIdentity& identity)
{
    OwnFileIdentity now {};
    return NoteOwnFile(path, &now) && now.Volume == identity.Volume && now.Index == identity.Index;
}

bool DeleteNotedOwnFile(LPCWSTR path, const OwnFileIdentity& identity)
{
    return IsNotedOwnFile(path, identity) && DeleteFileW(path) != 0;
}
