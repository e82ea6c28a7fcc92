// Files by Windows-form path: open, close, delete, attributes.
#include "platform/posix/posix_platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/errno_mapping.h"
#include "platform/posix/fault_injection.h"
#include "platform/posix/path_buffer.h"
#include "platform/posix/path_mapping.h"
#include "platform/posix/retry_on_interrupt.h"

namespace {

// A file HANDLE carries its descriptor above this bias, so that no
// descriptor reads as null or INVALID_HANDLE_VALUE and CloseHandle can tell
// a file handle from a stray value without a table.
constexpr uintptr_t FileHandleBias = 0x4B53560000000000ull;
constexpr uintptr_t FileHandleMask = 0xFFFFFFFF00000000ull;

HANDLE HandleFromDescriptor(int fd)
{
    return reinterpret_cast<HANDLE>(FileHandleBias + static_cast<uintptr_t>(fd));
}

bool DescriptorFromHandle(HANDLE handle, int& fd)
{
    const auto value = reinterpret_cast<uintptr_t>(handle);
    if ((value & FileHandleMask) != FileHandleBias) {
        return false;
    }
    fd = static_cast<int>(value - FileHandleBias);
    return true;
}

// Maps a caller's path; on failure sets the error that Windows gives for a
// path that leads nowhere and returns false. Into a buffer on the caller's
// stack, so that a file can be deleted while the heap is exhausted.
bool MapPath(LPCWSTR windowsPath, ksv_posix::PathBuffer& posixPath)
{
    if (windowsPath == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (windowsPath[0] == 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (!ksv_posix::ToPosixPath(windowsPath, posixPath)) {
        // Another drive, a share, or text that is no name.
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    return true;
}

// O_NONBLOCK so that a FIFO or a device at the name cannot make the open
// wait; what opened is looked at before it is used.
int OpenRetrying(const ksv_posix::PathBuffer& path, int flags)
{
    const int fd =
        ksv_posix::RetryOnInterrupt([&] { return open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666); });
    if (fd < 0 && errno == ENXIO) {
        errno = EACCES;  // a FIFO without a reader, opened for writing
    }
    return fd;
}

int AccessFlags(DWORD desiredAccess)
{
    const bool read = (desiredAccess & GENERIC_READ) != 0;
    const bool write = (desiredAccess & GENERIC_WRITE) != 0;
    if (read && write) {
        return O_RDWR;
    }
    return write ? O_WRONLY : O_RDONLY;
}

}  // namespace

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile)
{
    // POSIX has no share modes: every open allows every other, as
    // FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE would.
    (void)dwShareMode;
    (void)lpSecurityAttributes;
    (void)dwFlagsAndAttributes;
    (void)hTemplateFile;

    if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Emptying a file needs write access; POSIX would truncate through a
    // read-only open.
    if (dwCreationDisposition == TRUNCATE_EXISTING && (dwDesiredAccess & GENERIC_WRITE) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    ksv_posix::PathBuffer path;
    if (!MapPath(lpFileName, path)) {
        return INVALID_HANDLE_VALUE;
    }

    const int access = AccessFlags(dwDesiredAccess);
    int fd = -1;
    bool existed = false;
    switch (dwCreationDisposition) {
    case CREATE_NEW:
        fd = OpenRetrying(path, access | O_CREAT | O_EXCL);
        break;
    case OPEN_EXISTING:
        fd = OpenRetrying(path, access);
        break;
    case TRUNCATE_EXISTING:
        fd = OpenRetrying(path, access | O_TRUNC);
        break;
    default:
        // CREATE_ALWAYS and OPEN_ALWAYS report whether the file was there
        // before, so try to create it first and open the existing one if
        // that is refused; a file deleted in between is tried again.
        for (;;) {
            fd = OpenRetrying(path, access | O_CREAT | O_EXCL);
            if (fd >= 0 || errno != EEXIST) {
                break;
            }
            fd = OpenRetrying(path, access | (dwCreationDisposition == CREATE_ALWAYS ? O_TRUNC : 0));
            if (fd >= 0 || errno != ENOENT) {
                existed = fd >= 0;
                break;
            }
        }
        break;
    }
    if (fd < 0) {
        SetLastError(ksv_posix::WindowsErrorForPath(errno, path.c_str()));
        return INVALID_HANDLE_VALUE;
    }

    // Windows opens a folder only with backup semantics; POSIX lets
    // O_RDONLY open one. A FIFO, a socket or a device is no file either.
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || fcntl(fd, F_SETFL, 0) != 0) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return HandleFromDescriptor(fd);
}

BOOL WINAPI CloseHandle(HANDLE hObject)
{
    int fd = -1;
    if (!DescriptorFromHandle(hObject, fd)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // On Linux the descriptor is gone after close even when it reports EINTR.
    if (close(fd) != 0 && errno != EINTR) {
        SetLastError(ksv_posix::WindowsErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI DeleteFileW(LPCWSTR lpFileName)
{
    if (ksv_fault::ShouldFail(ksv_fault::FileDelete)) return SetLastError(ERROR_ACCESS_DENIED), FALSE;
    ksv_posix::PathBuffer path;
    if (!MapPath(lpFileName, path)) {
        return FALSE;
    }
    if (unlink(path.c_str()) != 0) {
        // A folder is refused as on Windows (EISDIR, or EPERM on some systems).
        SetLastError(ksv_posix::WindowsErrorForPath(errno, path.c_str()));
        return FALSE;
    }
    return TRUE;
}

// Attributes of the file a link leads to, as programs mostly want to know
// whether a folder or file is there; a link that leads nowhere still counts
// as a name that exists, so it reads as a reparse point.
DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName)
{
    ksv_posix::PathBuffer path;
    if (!MapPath(lpFileName, path)) {
        return INVALID_FILE_ATTRIBUTES;
    }
    struct stat status {};
    if (stat(path.c_str(), &status) == 0) {
        return S_ISDIR(status.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    }
    const int error = errno;
    if ((error == ENOENT || error == ELOOP) && lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        return FILE_ATTRIBUTE_REPARSE_POINT;
    }
    SetLastError(ksv_posix::WindowsErrorForPath(error, path.c_str()));
    return INVALID_FILE_ATTRIBUTES;
}
