// Finding tracefs, making and removing our instance, and clearing stale ones.
#include "platform/posix/etw/kernel/tracefs_instance.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/posix/etw/kernel/tracing_helper.h"
#include "platform/posix/retry_on_interrupt.h"
#include "platform/posix/win_trace.h"

namespace ksv_etw {

namespace {

constexpr const char* TracefsMounts[] = {"/sys/kernel/tracing", "/sys/kernel/debug/tracing"};

bool IsTracefs(const char* path)
{
    struct statfs info;
    return statfs(path, &info) == 0 && static_cast<long>(info.f_type) == TracefsMagic;
}

// 0, or the errno of the open or the write (EIO for a short write).
int WriteFile(const std::string& path, const std::string& value)
{
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const ssize_t written = write(fd, value.data(), value.size());
    const int error = written < 0 ? errno : (written == static_cast<ssize_t>(value.size()) ? 0 : EIO);
    close(fd);
    return error;
}

// An instance directory cannot be removed while one of its files is open
// (EBUSY); tracing on does not keep it. A process that just looked at the
// instance's lock may hold the file open a moment.
bool RemoveDirectoryRetrying(const std::string& path)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (rmdir(path.c_str()) == 0 || errno == ENOENT) {
            return true;
        }
        if (errno != EBUSY) {
            return false;
        }
        usleep(2000);
    }
    return false;
}

}  // namespace

void SwitchTracingOff(const std::string& path)
{
    (void)WriteFile(path + "/tracing_on", "0");
}

// Our own instance: tracing off first, so that nothing more is recorded
// while the directory goes.
bool RemoveInstanceDirectory(const std::string& path)
{
    SwitchTracingOff(path);
    (void)WriteFile(path + "/events/enable", "0");
    return RemoveDirectoryRetrying(path);
}

namespace {

// The owner's lock: an flock on the instance's own tracing_on, which the
// kernel releases when the owner exits however it ends. A process id says
// nothing across PID namespaces (a container's live host has an id that
// does not exist here, or the same id as ours), the lock says the same
// everywhere. -1 when the file cannot be opened (ENOENT: the instance is
// gone); `held` tells whether the lock was taken.
int TakeInstanceLock(const std::string& path, bool& held)
{
    held = false;
    const int fd = open((path + "/tracing_on").c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        return -1;
    }
    if (ksv_posix::RetryOnInterrupt([&] { return flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
        return fd;
    }
    held = true;
    return fd;
}

// Whether `fd` is still the file at `path`. A removal of the instance that
// had the name before (another process's sweep) can take the name out of
// the tree after the kernel let it be made again: the new instance, whose
// files we opened a moment ago, is then at no path.
bool StillAt(int fd, const std::string& path)
{
    struct stat opened;
    struct stat named;
    return fstat(fd, &opened) == 0 && stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

// An instance's files refuse to open with ENODEV once its removal has
// begun (by any process: another one's sweep, say) until the directory is
// gone. True when it went within `wait`.
bool GoneWithin(const std::string& path, std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    struct stat status;
    while (stat(path.c_str(), &status) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        usleep(2000);
    }
    return errno == ENOENT;
}

// The kernel holds a lock of tracefs for up to a few hundred milliseconds
// while it removes an instance.
constexpr auto RemovalWait = std::chrono::seconds(1);

// Removes the instance at `path` when its owner is gone (its lock is
// free). Nothing is written to it: the directory goes with tracing on, and
// it cannot go while a process holds one of its files open, as a live host
// of a build that takes no lock does (its readers) or a new owner that
// takes the lock the moment ours is let go. Such an instance is left as it
// is. True when the instance is gone; one that another process is removing
// is waited for when `waitIfGoing`.
bool RemoveIfStale(const std::string& path, bool waitIfGoing)
{
    bool held = false;
    const int fd = TakeInstanceLock(path, held);
    if (fd < 0) {
        return errno == ENOENT || (errno == ENODEV && waitIfGoing && GoneWithin(path, RemovalWait));
    }
    close(fd);
    return held && RemoveDirectoryRetrying(path);
}

// "kestov-<pid>" or, when that name belongs to a live instance of another
// PID namespace, "kestov-<pid>-<n>"; 0 when the name is none of these.
long ProcessIdOfName(const char* name)
{
    const size_t prefixLength = std::strlen(TracefsInstancePrefix);
    if (std::strncmp(name, TracefsInstancePrefix, prefixLength) != 0) {
        return 0;
    }
    char* end = nullptr;
    const long pid = std::strtol(name + prefixLength, &end, 10);
    if (end == name + prefixLength || pid <= 0) {
        return 0;
    }
    if (*end == '-') {
        const char* suffix = end + 1;
        std::strtol(suffix, &end, 10);
        if (end == suffix) {
            return 0;
        }
    }
    return *end == '\0' ? pid : 0;
}

constexpr int MaxInstanceNames = 16;

}  // namespace

std::string InstanceName(uint32_t processId)
{
    return std::string(TracefsInstancePrefix) + std::to_string(processId);
}

std::string FindTracefs()
{
    for (const char* path : TracefsMounts) {
        if (IsTracefs(path)) {
            return path;
        }
    }
    // Mounting needs CAP_SYS_ADMIN; without it mount fails and we report none.
    if (access(TracefsMounts[0], F_OK) == 0 && mount("nodev", TracefsMounts[0], "tracefs", 0, nullptr) == 0 &&
        IsTracefs(TracefsMounts[0])) {
        return TracefsMounts[0];
    }
    return std::string();
}

int RemoveStaleInstances(const std::string& tracefs)
{
    const std::string instances = tracefs + "/instances";
    DIR* dir = opendir(instances.c_str());
    if (dir == nullptr) {
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = readdir(dir)) {
        const long pid = ProcessIdOfName(entry->d_name);
        if (pid == 0) {
            continue;
        }
        // The lock alone decides, whatever the process ids visible here say:
        // a host that was pid 1 of a container, say, leaves "kestov-1" with
        // an id that is always alive here. A live owner without the lock
        // (an older build) keeps its readers' files open, and the kernel
        // refuses to remove an instance while they are.
        if (RemoveIfStale(instances + "/" + entry->d_name, false)) {
            ++removed;
        }
    }
    closedir(dir);
    return removed;
}

// mkdir's result and errno. A user who may make instances but not write
// their files (a member of the tracing group) has the helper make it.
static int MakeInstance(const std::string& path, int name)
{
    if (mkdir(path.c_str(), 0700) == 0) {
        struct stat info{};
        if (geteuid() == 0 || (stat((path + "/tracing_on").c_str(), &info) == 0 && info.st_uid == geteuid())) {
            return 0;
        }
        // Made, but root's: of no use to this user.
        RemoveDirectoryRetrying(path);
        errno = EACCES;
    }
    if (errno != EACCES && errno != EPERM) {
        return -1;
    }
    const int helped = MakeInstanceThroughHelper(name);
    struct stat info{};
    if (helped == 0 && stat((path + "/tracing_on").c_str(), &info) == 0 && info.st_uid == geteuid()) {
        return 0;
    }
    errno = helped == EEXIST ? EEXIST : EACCES;
    return -1;
}

ULONG TracefsInstance::Create(const std::string& tracefs)
{
    if (tracefs.empty()) {
        return ERROR_ACCESS_DENIED;
    }
    const std::string base = tracefs + "/instances/" + InstanceName(static_cast<uint32_t>(getpid()));
    int name = 1;
    for (int tries = 0; name <= MaxInstanceNames && tries < 4 * MaxInstanceNames; ++tries) {
        const std::string path = name == 1 ? base : base + "-" + std::to_string(name);
        if (MakeInstance(path, name) != 0) {
            if (errno != EEXIST) {
                return errno == ENOMEM || errno == ENOSPC ? ERROR_NOT_ENOUGH_MEMORY : ERROR_ACCESS_DENIED;
            }
            // Left by an earlier start of ours or by a dead process: removed
            // and made again. A live owner's (another PID namespace's
            // process of our id): the next name.
            if (!RemoveIfStale(path, true)) {
                ++name;
            }
            continue;
        }
        // Someone sweeping stale instances (another process's start) may
        // hold the lock a moment, or have begun to remove the new instance,
        // which has no owner's lock yet, or removed it already: then it is
        // made again, once the name is free.
        bool held = false;
        bool refused = false;  // flock failed for another reason than a holder
        int fd = -1;
        for (int attempt = 0; attempt < 500 && !held && !refused; ++attempt) {
            if (fd >= 0) {
                close(fd);
                usleep(2000);
            }
            fd = TakeInstanceLock(path, held);
            if (fd < 0) {
                break;
            }
            refused = !held && errno != EWOULDBLOCK;
        }
        if (held && !StillAt(fd, path + "/tracing_on")) {
            // Out of the tree already (see StillAt): made again once the
            // removal that took the name is through.
            close(fd);
            usleep(2000);
            continue;
        }
        if (held) {
            LockFd = fd;
            Path = path;
            return ERROR_SUCCESS;
        }
        if (refused) {
            close(fd);
            RemoveDirectoryRetrying(path);
            return ERROR_GEN_FAILURE;
        }
        if (fd >= 0) {
            // Another host of our process id (another PID namespace) took the
            // name between the mkdir and the lock, and holds it: its
            // instance now, never to be switched off or removed here.
            close(fd);
            ++name;
        } else if (errno == ENODEV) {
            GoneWithin(path, RemovalWait);
        } else if (errno != ENOENT) {
            // No descriptor for the lock (RLIMIT_NOFILE): the instance just
            // made is not left behind, unowned.
            const ULONG error = errno == EMFILE || errno == ENFILE || errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY
                                                                                    : ERROR_ACCESS_DENIED;
            RemoveDirectoryRetrying(path);
            return error;
        }
    }
    // Every name held by a live owner; or the tries went on instances that
    // other processes' removals kept taking.
    return name > MaxInstanceNames ? ERROR_ALREADY_EXISTS : ERROR_BUSY;
}

void TracefsInstance::Remove()
{
    if (Path.empty()) {
        return;
    }
    // The lock's file must be closed for the directory to go.
    ReleaseLock();
    RemoveInstanceDirectory(Path);
    Path.clear();
}

void TracefsInstance::Forget(bool alreadyClosed)
{
    // The child's copy of the lock's descriptor: closing it leaves the lock
    // with the parent alone.
    if (!alreadyClosed) {
        ReleaseLock();
    }
    LockFd = -1;
    Path.clear();
}

std::string TracefsInstance::Release(std::vector<int>& openFiles)
{
    if (LockFd >= 0) {
        openFiles.push_back(LockFd);
        LockFd = -1;
    }
    std::string path;
    path.swap(Path);
    return path;
}

void TracefsInstance::ReleaseLock()
{
    if (LockFd >= 0) {
        close(LockFd);
        LockFd = -1;
    }
}

int TracefsInstance::Write(const char* relative, const std::string& value) const
{
    return Path.empty() ? ENOENT : WriteFile(Path + "/" + relative, value);
}

}  // namespace ksv_etw
