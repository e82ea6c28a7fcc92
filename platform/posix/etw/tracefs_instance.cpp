// Finding tracefs, making and removing our instance, and clearing stale ones.
#include "platform/posix/etw/tracefs_instance.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/posix/win_trace.h"

namespace ksv_etw {

namespace {

// In order of preference; the first is also where FindTracefs mounts tracefs itself.
constexpr const char* TracefsMounts[] = {"/sys/kernel/tracing", "/sys/kernel/debug/tracing"};
constexpr long TracefsMagic = 0x74726163;  // "trac", the tracefs superblock

// The directory can exist with nothing mounted on it, so the file system type is tested, not mere
// presence.
bool IsTracefs(const char* path)
{
    struct statfs info;
    return statfs(path, &info) == 0 && static_cast<long>(info.f_type) == TracefsMagic;
}

bool WriteFile(const std::string& path, const std::string& value)
{
    // Without O_CREAT a control file the kernel does not offer fails here.
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const ssize_t written = write(fd, value.data(), value.size());
    close(fd);
    // A short write counts as failure, since the kernel may have taken only part of the value.
    return written == static_cast<ssize_t>(value.size());
}

}  // namespace

// An instance directory cannot be removed while its files are open or
// tracing runs in it: tracing off first.
bool RemoveInstanceDirectory(const std::string& path)
{
    WriteFile(path + "/tracing_on", "0");
    WriteFile(path + "/events/enable", "0");
    // The two writes may fail unnoticed, as rmdir alone decides; a directory already gone counts
    // as removed, so a second remover succeeds too.
    return rmdir(path.c_str()) == 0 || errno == ENOENT;
}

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

// The owner is read from the directory name alone, so an instance is kept while any process has
// that pid, the caller's included.
int RemoveStaleInstances(const std::string& tracefs)
{
    const std::string instances = tracefs + "/instances";
    DIR* dir = opendir(instances.c_str());
    if (dir == nullptr) {
        return 0;
    }
    const size_t prefixLength = std::strlen(TracefsInstancePrefix);
    int removed = 0;
    while (const dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, TracefsInstancePrefix, prefixLength) != 0) {
            continue;
        }
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name + prefixLength, &end, 10);
        // The whole suffix must be a positive number: "kestov-12" gives 12, while "kestov-" and
        // "kestov-12x" are skipped. Zero or a negative pid would make kill ask about process
        // groups.
        if (end == entry->d_name + prefixLength || *end != '\0' || pid <= 0) {
            continue;
        }
        // Alive (EPERM also means it exists): not ours to touch.
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) {
            continue;
        }
        if (RemoveInstanceDirectory(instances + "/" + entry->d_name)) {
            ++removed;
        }
    }
    closedir(dir);
    return removed;
}

ULONG TracefsInstance::Create(const std::string& tracefs)
{
    if (tracefs.empty()) {
        return ERROR_ACCESS_DENIED;
    }
    const std::string path = tracefs + "/instances/" + InstanceName(static_cast<uint32_t>(getpid()));
    if (mkdir(path.c_str(), 0700) != 0) {
        if (errno == EEXIST) {
            return ERROR_ALREADY_EXISTS;
        }
        return errno == ENOMEM || errno == ENOSPC ? ERROR_NOT_ENOUGH_MEMORY : ERROR_ACCESS_DENIED;
    }
    // Set only after mkdir succeeded, so Remove cannot delete a directory this object did not
    // make.
    Path = path;
    return ERROR_SUCCESS;
}

void TracefsInstance::Remove()
{
    if (Path.empty()) {
        return;
    }
    RemoveInstanceDirectory(Path);
    // Cleared even if the removal failed, so the destructor does not try again after an explicit
    // Remove.
    Path.clear();
}

bool TracefsInstance::Write(const char* relative, const std::string& value) const
{
    // With an empty Path the name would start at the file system root, hence the test first.
    return !Path.empty() && WriteFile(Path + "/" + relative, value);
}

}  // namespace ksv_etw
