// kestov-tracing-helper: makes a tracefs instance for a Kestov host whose
// user may not, and hands it to that user. Installed set-user-id root and
// executable by the tracing group only (root:tracing 4750).
//
// The kernel makes an instance's files mode 0640 and root's, whoever made
// the instance, and a user may not change that: so a member of the group,
// who may make an instance in instances/ (kestov-tracing.service opens that
// folder to the group), could not write the instance's settings. This
// program does one thing for its caller: it makes
// instances/kestov-<the caller's pid>[-<n>] and gives that folder and the
// files in it to the caller's real user. It takes no path, reads no
// environment variable and follows no link.
//
// Usage: kestov-tracing-helper N   (N: 1 for kestov-<pid>, 2 to 16 for
// kestov-<pid>-N). Exit status 0, or the errno of the step that failed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr long TracefsMagic = 0x74726163;
constexpr int MaxName = 16;
constexpr int MaxDepth = 8;

bool OnTracefs(int fd)
{
    struct statfs info{};
    return fstatfs(fd, &info) == 0 && static_cast<long>(info.f_type) == TracefsMagic;
}

// Every entry under the folder `fd`, the folder itself included by the
// caller, given to `user`; folders of tracefs only, entries never followed
// as links. 0 or an errno.
int GiveTree(int fd, uid_t user, int depth)
{
    if (depth > MaxDepth) {
        return ELOOP;
    }
    const int listing = dup(fd);
    DIR* dir = listing < 0 ? nullptr : fdopendir(listing);
    if (dir == nullptr) {
        if (listing >= 0) {
            close(listing);
        }
        return errno;
    }
    int error = 0;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        struct stat info{};
        if (fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;  // an event file that comes and goes
        }
        if (fchownat(fd, entry->d_name, user, static_cast<gid_t>(-1), AT_SYMLINK_NOFOLLOW) != 0) {
            error = error != 0 ? error : errno;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            const int child = openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0 || !OnTracefs(child)) {
                error = error != 0 ? error : (child < 0 ? errno : EXDEV);
            } else {
                const int inner = GiveTree(child, user, depth + 1);
                error = error != 0 ? error : inner;
            }
            if (child >= 0) {
                close(child);
            }
        }
    }
    closedir(dir);
    return error;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || std::strlen(argv[1]) > 2 || argv[1][0] < '1' || argv[1][0] > '9' ||
        (argv[1][1] != 0 && (argv[1][1] < '0' || argv[1][1] > '9'))) {
        std::fprintf(stderr, "usage: kestov-tracing-helper N (1 to %d)\n", MaxName);
        return EINVAL;
    }
    const int number = std::atoi(argv[1]);
    if (number > MaxName) {
        return EINVAL;
    }
    const uid_t user = getuid();
    // The caller's process, in the caller's view: the host that asked.
    const std::string name =
        "kestov-" + std::to_string(getppid()) + (number == 1 ? std::string() : "-" + std::to_string(number));

    int instances = -1;
    for (const char* tracefs : {"/sys/kernel/tracing/instances", "/sys/kernel/debug/tracing/instances"}) {
        instances = open(tracefs, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (instances >= 0 && OnTracefs(instances)) {
            break;
        }
        if (instances >= 0) {
            close(instances);
            instances = -1;
        }
    }
    if (instances < 0) {
        return ENODEV;
    }
    if (mkdirat(instances, name.c_str(), 0700) != 0) {
        return errno;
    }
    const int instance = openat(instances, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int error = instance < 0 ? errno : 0;
    if (error == 0 && !OnTracefs(instance)) {
        error = EXDEV;
    }
    if (error == 0 && fchown(instance, user, static_cast<gid_t>(-1)) != 0) {
        error = errno;
    }
    error = error != 0 ? error : GiveTree(instance, user, 0);
    if (instance >= 0) {
        close(instance);
    }
    if (error != 0) {
        unlinkat(instances, name.c_str(), AT_REMOVEDIR);  // not left half given
    }
    close(instances);
    return error;
}
