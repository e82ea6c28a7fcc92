// A C stream opened by a Windows-form path.
#include "platform/posix/posix_platform.h"
#include "platform/file_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/errno_mapping.h"
#include "platform/posix/fault_injection.h"
#include "platform/posix/path_mapping.h"

// As fopen "wb" does, with the descriptor closed on exec so that a child the
// host starts does not keep the report open. POSIX takes no locks on open,
// so other processes may read and write the file meanwhile.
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
    int fd = -1;
    do {
        fd = open(posixPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        SetLastError(ksv_posix::WindowsErrorForPath(errno, posixPath.c_str()));
        return nullptr;
    }
    FILE* stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        const int error = errno;
        close(fd);
        SetLastError(ksv_posix::WindowsErrorFromErrno(error));
    }
    return stream;
}
