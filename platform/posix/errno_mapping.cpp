#include "platform/posix/errno_mapping.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/path_buffer.h"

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

// Whether the folder part of `path` names an existing folder. Takes no heap
// for a path within PATH_MAX: a failed delete is told apart when memory has
// run out too.
bool ParentFolderExists(const char* path)
{
    size_t end = std::strlen(path);
    while (end > 1 && path[end - 1] == '/') {
        --end;  // "a/b/" names "b" in "a"
    }
    size_t slash = end;
    while (slash > 0 && path[slash - 1] != '/') {
        --slash;
    }
    PathBuffer parent;
    try {
        if (slash == 0) {
            parent.push_back('.');
        } else if (slash == 1) {
            parent.push_back('/');
        } else {
            parent.append(path, slash - 1);
        }
    } catch (...) {
        return true;  // too long for the stack and no heap: say the file is missing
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

DWORD WindowsErrorForPath(int error, const char* posixPath)
{
    if (error == ENOENT && posixPath != nullptr && posixPath[0] != 0 && !ParentFolderExists(posixPath)) {
        return ERROR_PATH_NOT_FOUND;
    }
    return WindowsErrorFromErrno(error);
}

}  // namespace ksv_posix
