// Side files on POSIX: opened with O_NOFOLLOW and O_NONBLOCK and told by
// fstat of the descriptor opened, so that what is checked is what is read
// or written, whatever is put at the name in between.
#include "side_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/retry_on_interrupt.h"

namespace inspect {

namespace {

std::string SystemWords(int error)
{
    return std::strerror(error);
}

// What stands at a name, for a refusal.
std::string KindWords(mode_t mode)
{
    if (S_ISDIR(mode)) {
        return "it is a folder";
    }
    if (S_ISFIFO(mode)) {
        return "it is a FIFO, not a regular file";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "it is a device, not a regular file";
    }
    if (S_ISSOCK(mode)) {
        return "it is a socket, not a regular file";
    }
    return "it is not a regular file";
}

class Descriptor {
public:
    explicit Descriptor(int fd) : Fd(fd) {}
    ~Descriptor()
    {
        if (Fd >= 0) {
            close(Fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Fd;
};

bool WriteAll(int fd, std::string_view text, int& error)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written =
            ksv_posix::RetryOnInterrupt([&] { return write(fd, text.data() + done, text.size() - done); });
        if (written <= 0) {
            error = written < 0 ? errno : ENOSPC;
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

FileRead ReadBoundedFile(const std::string& path, FileOrigin origin, size_t limit, std::string& text,
                         std::string& why)
{
    text.clear();
    const bool beside = origin == FileOrigin::BesideReport;
    // O_NONBLOCK: a FIFO without a writer neither holds up the open nor,
    // for a side file, is read at all.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (beside) {
        flags |= O_NOFOLLOW;
    }
    Descriptor file(open(path.c_str(), flags));
    if (file.Fd < 0) {
        const int error = errno;
        if (error == ENOENT) {
            why = SystemWords(error);
            return FileRead::Missing;
        }
        if (beside && error == ELOOP) {
            why = "it is a symbolic link, which is not followed";
            return FileRead::Refused;
        }
        why = SystemWords(error);
        return FileRead::Failed;
    }
    struct stat status {};
    if (fstat(file.Fd, &status) != 0) {
        why = SystemWords(errno);
        return FileRead::Failed;
    }
    if (S_ISDIR(status.st_mode) || (beside && !S_ISREG(status.st_mode))) {
        why = KindWords(status.st_mode);
        return FileRead::Refused;
    }
    // A FIFO the user named, with a writer, is read as a pipe is; one
    // without a writer ends at once.
    if (fcntl(file.Fd, F_SETFL, 0) != 0) {
        why = SystemWords(errno);
        return FileRead::Failed;
    }
    if (S_ISREG(status.st_mode)) {
        if (static_cast<unsigned long long>(status.st_size) > limit) {
            why = "larger than " + LimitWords(limit);
            return FileRead::Refused;
        }
        text.reserve(static_cast<size_t>(status.st_size));
    }
    // In chunks up to the limit and one byte past it: a file that grows
    // while read, or a device without end, is found over the limit.
    char chunk[1 << 16];
    for (;;) {
        const ssize_t got = ksv_posix::RetryOnInterrupt([&] { return read(file.Fd, chunk, sizeof chunk); });
        if (got < 0) {
            why = SystemWords(errno);
            text.clear();
            return FileRead::Failed;
        }
        if (got == 0) {
            return FileRead::Read;
        }
        if (static_cast<size_t>(got) > limit - text.size()) {
            text.clear();
            text.shrink_to_fit();
            why = "larger than " + LimitWords(limit);
            return FileRead::Refused;
        }
        text.append(chunk, static_cast<size_t>(got));
    }
}

bool WriteSideFile(const std::string& path, std::string_view text, std::string& why)
{
    const int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    bool created = true;
    int fd = -1;
    // Created anew, or else opened as it stands; deleted between the two
    // tries, it is created after all.
    for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
        created = true;
        fd = ksv_posix::RetryOnInterrupt([&] { return open(path.c_str(), flags | O_CREAT | O_EXCL, 0644); });
        if (fd < 0 && errno == EEXIST) {
            created = false;
            fd = ksv_posix::RetryOnInterrupt([&] { return open(path.c_str(), flags); });
        }
        if (fd < 0 && errno != ENOENT) {
            break;
        }
    }
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP) {
            why = "it is a symbolic link, which is not followed";
        } else if (error == ENXIO) {
            why = "it is a FIFO, not a regular file";
        } else if (error == EISDIR) {
            why = KindWords(S_IFDIR);
        } else {
            why = SystemWords(error);
        }
        return false;
    }
    Descriptor file(fd);
    const auto refuse = [&](const std::string& words) {
        if (created) {
            unlink(path.c_str());
        }
        why = words;
        return false;
    };
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        return refuse(SystemWords(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        return refuse(KindWords(status.st_mode));
    }
    if (status.st_uid != geteuid()) {
        return refuse("it belongs to another user");
    }
    if (status.st_nlink != 1) {
        return refuse("it has more than one link");
    }
    // Emptied only now that it passed: a hard link to someone else's file
    // is refused above before any of it is lost.
    if (fcntl(fd, F_SETFL, 0) != 0 || (!created && ftruncate(fd, 0) != 0)) {
        return refuse(SystemWords(errno));
    }
    int error = 0;
    if (!WriteAll(fd, text, error)) {
        return refuse(SystemWords(error));
    }
    file.Fd = -1;
    if (close(fd) != 0) {
        return refuse(SystemWords(errno));
    }
    return true;
}

}  // namespace inspect
