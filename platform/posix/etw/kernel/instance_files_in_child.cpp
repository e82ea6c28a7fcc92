#include "platform/posix/etw/kernel/instance_files_in_child.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/posix/etw/kernel/tracefs_instance.h"

namespace ksv_etw {

namespace {

bool ClosedInChild = false;
// Set by the process's first start, never cleared: instance files may
// outlive the capture in the background removal. A plain store before the
// open system calls that follow it; the child reads its copy of memory.
std::atomic<bool> MayBeOpen{false};

// Where getdents64 puts a record's length and its name.
constexpr size_t EntryLengthAt = 16;
constexpr size_t EntryNameAt = 19;

// "<tracefs>/instances/kestov-..." and on tracefs.
bool IsInstanceFile(int directory, const char* name, int fd)
{
    struct statfs info;
    if (fstatfs(fd, &info) != 0 || static_cast<long>(info.f_type) != TracefsMagic) {
        return false;
    }
    char target[512];
    const ssize_t length = readlinkat(directory, name, target, sizeof target - 1);
    if (length <= 0) {
        return false;
    }
    target[length] = '\0';
    static constexpr char Marker[] = "/instances/";
    for (const char* at = std::strstr(target, Marker); at != nullptr; at = std::strstr(at + 1, Marker)) {
        const char* instance = at + sizeof Marker - 1;
        if (std::strncmp(instance, TracefsInstancePrefix, std::strlen(TracefsInstancePrefix)) == 0) {
            return true;
        }
    }
    return false;
}

// A descriptor's number from its entry's name; -1 for "." and "..".
int NumberOf(const char* name)
{
    if (*name < '0' || *name > '9') {
        return -1;
    }
    int fd = 0;
    for (; *name >= '0' && *name <= '9'; ++name) {
        fd = fd * 10 + (*name - '0');
    }
    return *name == '\0' ? fd : -1;
}

}  // namespace

void NoteInstanceFilesMayBeOpen()
{
    MayBeOpen.store(true, std::memory_order_release);
}

bool CloseInheritedInstanceFiles()
{
    ClosedInChild = false;
    if (!MayBeOpen.load(std::memory_order_acquire)) {
        ClosedInChild = true;  // there are none
        return true;
    }
    const int directory = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        return false;
    }
    // The entries of /proc/self/fd are kept in descriptor order: closing
    // one while listing skips none.
    alignas(8) char entries[4096];
    long got = 0;
    while ((got = syscall(SYS_getdents64, directory, entries, sizeof entries)) > 0) {
        for (long at = 0; at < got;) {
            unsigned short length = 0;
            std::memcpy(&length, entries + at + EntryLengthAt, sizeof length);
            const char* name = entries + at + EntryNameAt;
            at += length;
            const int fd = NumberOf(name);
            if (fd >= 0 && fd != directory && IsInstanceFile(directory, name, fd)) {
                close(fd);
            }
        }
    }
    close(directory);
    ClosedInChild = true;
    return true;
}

bool InheritedInstanceFilesClosed()
{
    return ClosedInChild;
}

}  // namespace ksv_etw
