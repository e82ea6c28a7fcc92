// Our own files by Windows-form path, told by lstat: a link at the name is
// the link itself, never what it leads to.
#include "platform/posix/posix_platform.h"
#include "platform/own_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/errno_mapping.h"
#include "platform/posix/fault_injection.h"
#include "platform/posix/path_buffer.h"
#include "platform/posix/path_mapping.h"

namespace {

bool NoteMapped(const ksv_posix::PathBuffer& path, OwnFileIdentity* identity)
{
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        SetLastError(ksv_posix::WindowsErrorForPath(errno, path.c_str()));
        return false;
    }
    if (!S_ISREG(status.st_mode) || status.st_nlink != 1 || status.st_uid != geteuid()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    identity->Volume = static_cast<ULONGLONG>(status.st_dev);
    identity->Index = static_cast<ULONGLONG>(status.st_ino);
    return true;
}

bool MapPath(LPCWSTR path, ksv_posix::PathBuffer& posixPath)
{
    if (path == nullptr || path[0] == 0 || !ksv_posix::ToPosixPath(path, posixPath)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    return true;
}

bool SameFile(const OwnFileIdentity& a, const OwnFileIdentity& b)
{
    return a.Volume == b.Volume && a.Index == b.Index;
}

}  // namespace

KSV_PLATFORM_API bool NoteOwnFile(LPCWSTR path, OwnFileIdentity* identity)
{
    ksv_posix::PathBuffer posixPath;
    return identity != nullptr && MapPath(path, posixPath) && NoteMapped(posixPath, identity);
}

KSV_PLATFORM_API bool IsNotedOwnFile(LPCWSTR path, const OwnFileIdentity& identity)
{
    OwnFileIdentity now {};
    return NoteOwnFile(path, &now) && SameFile(now, identity);
}

KSV_PLATFORM_API bool DeleteNotedOwnFile(LPCWSTR path, const OwnFileIdentity& identity)
{
    if (ksv_fault::ShouldFail(ksv_fault::FileDelete)) return SetLastError(ERROR_ACCESS_DENIED), false;
    ksv_posix::PathBuffer posixPath;
    OwnFileIdentity now {};
    if (!MapPath(path, posixPath) || !NoteMapped(posixPath, &now) || !SameFile(now, identity)) {
        return false;
    }
    // Between the test and the unlink only someone who may write the folder
    // could swap the entry; in a sticky folder (TMP) that is its owner alone.
    if (unlink(posixPath.c_str()) != 0) {
        SetLastError(ksv_posix::WindowsErrorForPath(errno, posixPath.c_str()));
        return false;
    }
    return true;
}
