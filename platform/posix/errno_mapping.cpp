#include "platform/posix/errno_mapping.h"

#include <sys/stat.h>

#include <cerrno>

namespace ksv_posix {

namespace {

struct ErrnoMapping {
    int Errno;
    DWORD Error;
};

constexpr ErrnoMapping Mappings[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},
    {EROFS, ERROR_WRITE_PROTECT},
    {EEXIST, ERROR_FILE_EXISTS},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},
    {EFBIG, ERROR_FILE_TOO_LARGE},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {EBADF, ERROR_INVALID_HANDLE},
    {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
    {ETXTBSY, ERROR_SHARING_VIOLATION},
    {EBUSY, ERROR_BUSY},
    {EXDEV, ERROR_NOT_SAME_DEVICE},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {EIO, ERROR_GEN_FAILURE},
};

// Whether the folder part of `path` names an existing folder.
bool ParentFolderExists(const std::string& path)
{
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') {
        --end;  // "a/b/" names "b" in "a"
    }
    const size_t slash = path.rfind('/', end - 1);
    std::string parent;
    if (slash == std::string::npos) {
        parent = ".";
    } else if (slash == 0) {
        parent = "/";
    } else {
        parent = path.substr(0, slash);
    }
    struct stat status {};
    return stat(parent.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

DWORD WindowsErrorFromErrno(int error)
{
    for (const ErrnoMapping& mapping : Mappings) {
        if (mapping.Errno == error) {
            return mapping.Error;
        }
    }
    return ERROR_GEN_FAILURE;
}

DWORD WindowsErrorForPath(int error, const std::string& posixPath)
{
    if (error == ENOENT && !posixPath.empty() && !ParentFolderExists(posixPath)) {
        return ERROR_PATH_NOT_FOUND;
    }
    return WindowsErrorFromErrno(error);
}

}  // namespace ksv_posix
