// A C stream opened by a Windows-form path.
#include "platform/posix/posix_platform.h"
#include "platform/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/errno_mapping.h"
#include "platform/posix/fault_injection.h"
#include "platform/posix/path_mapping.h"
#include "platform/posix/retry_on_interrupt.h"

namespace {

// Opens the report's name for writing without following a link at the last
// component and without waiting on a FIFO: a new file is created, or an
// existing regular file of our own with one link is reused (and emptied only
// once it passed). Anything else at the name is refused, left as it was.
int OpenOwnForWriting(const char* path, DWORD& error)
{
    const int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    for (int attempt = 0; attempt < 8; ++attempt) {
        bool created = true;
        int fd = ksv_posix::RetryOnInterrupt([&] { return open(path, flags | O_CREAT | O_EXCL, 0666); });
        if (fd < 0 && errno == EEXIST) {
            created = false;
            fd = ksv_posix::RetryOnInterrupt([&] { return open(path, flags); });
            if (fd < 0 && errno == ENOENT) {
                continue;  // deleted in between: create it after all
            }
        }
        if (fd < 0) {
            // A link at the name (ELOOP), or a FIFO without a reader (ENXIO).
            error = errno == ELOOP || errno == ENXIO ? ERROR_ACCESS_DENIED
                                                     : ksv_posix::WindowsErrorForPath(errno, path);
            return -1;
        }
        struct stat status {};
        const bool own = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1 &&
                         status.st_uid == geteuid();
        if (!own || (!created && ftruncate(fd, 0) != 0) || fcntl(fd, F_SETFL, 0) != 0) {
            error = own ? ksv_posix::WindowsErrorFromErrno(errno) : ERROR_ACCESS_DENIED;
            close(fd);
            if (created) {
                unlink(path);
            }
            return -1;
        }
        return fd;
    }
    error = ERROR_ACCESS_DENIED;
    return -1;
}

}  // namespace

// As fopen "wb" does for a file of our own, with the descriptor closed on
// exec so that a child the host starts does not keep the report open. POSIX
// takes no locks on open, so other processes may read and write the file
// meanwhile.
KSV_PLATFORM_API FILE* OpenWideWriteStream(LPCWSTR path)
{
    std::string posixPath;
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (ksv_fault::ShouldFail(ksv_fault::FileCreate)) return SetLastError(ERROR_ACCESS_DENIED), nullptr;
    if (path[0] == 0 || !ksv_posix::ToPosixPath(path, posixPath)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    DWORD error = ERROR_SUCCESS;
    const int fd = OpenOwnForWriting(posixPath.c_str(), error);
    if (fd < 0) {
        SetLastError(error);
        return nullptr;
    }
    FILE* stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        const int failure = errno;
        close(fd);
        SetLastError(ksv_posix::WindowsErrorFromErrno(failure));
    }
    return stream;
}
