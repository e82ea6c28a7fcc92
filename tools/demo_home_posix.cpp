/*
 * Decides from the executable's own path whether the process runs in place or is replaced by a
 * copy in the user's data folder. For a copy, the order is fixed: find the installed library,
 * secure a folder owned by this user, link the two libraries into it, copy the program, then exec
 * it. Each step that fails sets the error string and ends the sequence. An environment variable
 * carries the original path across the exec and tells the second pass that it is the copy.
 */
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/library_file.h"
#include "platform/posix/retry_on_interrupt.h"
#include "tools/demo_home.h"

namespace {

constexpr const char* CopyVariable = "KESTOV_DEMO_HOST_COPY_OF";
constexpr const char* FolderName = "kestov-demo-host";

// "/usr/bin/x" gives "/usr/bin"; "/x" and a name without a slash both give "/".
std::string Folder(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string ThisProgram()
{
    char path[PATH_MAX];
    // readlink writes no terminating zero, so the returned length bounds the string; a failure
    // gives an empty path.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// A folder of this user's own: made 0700 when missing; refused when it is a
// link, not a folder, another user's, or writable by others.
bool OwnFolder(const std::string& path, std::string& error)
{
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make " + path + ": " + std::strerror(errno);
        return false;
    }
    // lstat does not follow a link, so a link to a folder fails the S_ISDIR test. The mask 0022
    // covers writing by group and others: mode 0755 passes, 0775 is refused.
    struct stat info{};
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
        (info.st_mode & 0022) != 0) {
        error = path + " is not a folder of this user's own";
        return false;
    }
    return true;
}

std::string DataHome(std::string& error)
{
    // A relative value is ignored and the home folder is used instead. The mkdir results here go
    // unchecked, since a parent that is still absent makes the later mkdir in OwnFolder fail with
    // a message.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
        mkdir(data, 0700);  // as XDG would make it
        return data;
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        const passwd* user = getpwuid(geteuid());
        home = user != nullptr ? user->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/') {
        error = "no home folder for the demo host's reports";
        return std::string();
    }
    mkdir((std::string(home) + "/.local").c_str(), 0700);
    mkdir((std::string(home) + "/.local/share").c_str(), 0700);
    return std::string(home) + "/.local/share";
}

// `link` -> `target`, replaced whole: made aside and renamed over.
bool LinkTo(const std::string& target, const std::string& link, std::string& error)
{
    // symlink fails on an existing name, so a leftover under this process id is removed first. The
    // rename then swaps the link in one step, and another process starting meanwhile finds either
    // the old link or the new one.
    const std::string part = link + ".part-" + std::to_string(getpid());
    unlink(part.c_str());
    if (symlink(target.c_str(), part.c_str()) != 0 || rename(part.c_str(), link.c_str()) != 0) {
        error = "cannot link " + link + ": " + std::strerror(errno);
        unlink(part.c_str());
        return false;
    }
    return true;
}

// The program copied to `copy` unless an identical copy is there: written
// aside and renamed over, so that a copy is whole or absent.
bool CopyProgram(const std::string& program, const std::string& copy, std::string& error)
{
    const int in = open(program.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = "cannot read " + program + ": " + std::strerror(errno);
        return false;
    }
    std::vector<char> bytes;
    char block[1 << 16];
    ssize_t got = 0;
    while ((got = ksv_posix::RetryOnInterrupt([&] { return read(in, block, sizeof block); })) > 0) {
        bytes.insert(bytes.end(), block, block + got);
    }
    close(in);
    if (got < 0) {
        error = "cannot read " + program + ": " + std::strerror(errno);
        return false;
    }
    const std::string part = copy + ".part-" + std::to_string(getpid());
    // O_EXCL fails if the name exists, even as a link, so the bytes go only into a file created
    // here. Mode 0700 includes the execute bit that execv needs.
    const int out = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (out < 0) {
        error = "cannot write " + part + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop continues from what is done.
    while (done < bytes.size()) {
        const ssize_t wrote =
            ksv_posix::RetryOnInterrupt([&] { return write(out, bytes.data() + done, bytes.size() - done); });
        if (wrote <= 0) {
            break;
        }
        done += static_cast<size_t>(wrote);
    }
    // The flush comes before the rename, so the final name is given only to contents that were
    // fully written.
    const bool whole = done == bytes.size() && fsync(out) == 0;
    close(out);
    if (!whole || rename(part.c_str(), copy.c_str()) != 0) {
        error = "cannot write " + copy + ": " + std::strerror(errno);
        unlink(part.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool RunWhereReportsMayGo(char** argv, std::string& note, std::string& error)
{
    const std::string program = ThisProgram();
    const std::string folder = Folder(program);
    if (const char* original = std::getenv(CopyVariable); original != nullptr) {
        note = std::string("running from ") + folder + ", a copy of " + original +
               " (an installed program writes nothing beside itself)";
        // Removed once read, so that programs started from here do not inherit it and take
        // themselves for the copy.
        unsetenv(CopyVariable);
        return true;
    }
    // A build tree: the library lies beside the program.
    if (program.empty() || access((folder + "/libkestov.so").c_str(), F_OK) == 0) {
        return true;
    }
    char library[PATH_MAX];
    if (realpath((folder + "/" + KSV_INSTALLED_LIBRARY).c_str(), library) == nullptr) {
        return true;  // no installed library either: the load below says so
    }
    const std::string base = DataHome(error);
    const std::string home = base + "/" + FolderName;
    // The base is tested first: an empty one would turn the path into a folder directly under the
    // root.
    if (base.empty() || !OwnFolder(home, error)) {
        return false;
    }
    // The copy finds both libraries beside itself: the platform layer by its
    // run path ($ORIGIN), the library by the path a host loads it by.
    const std::string libraries = Folder(library);
    const std::string copy = home + "/" + FolderName;
    // Evaluation stops at the first failure, so the error keeps the message of the step that
    // failed.
    if (!LinkTo(library, home + "/libkestov.so", error) ||
        !LinkTo(libraries + "/libkestov_platform.so.0", home + "/libkestov_platform.so.0", error) ||
        !CopyProgram(program, copy, error)) {
        return false;
    }
    // execv passes on the current environment, so the variable must be set before it. On success
    // execv does not return; the lines after it run only on failure, and the message is built
    // before unsetenv can change errno.
    setenv(CopyVariable, program.c_str(), 1);
    execv(copy.c_str(), argv);
    error = "cannot run " + copy + ": " + std::strerror(errno);
    unsetenv(CopyVariable);
    return false;
}

// Falls back to the current directory when the executable's path cannot be read.
std::filesystem::path ExecutableFolder()
{
    const std::string program = ThisProgram();
    return program.empty() ? std::filesystem::current_path() : std::filesystem::path(Folder(program));
}

bool OutputIsTerminal()
{
    return isatty(STDOUT_FILENO) != 0;
}
