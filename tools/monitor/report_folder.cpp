#include "report_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace monitor {

namespace {

std::string Parent(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A folder of this user's own: made 0700 when missing; refused when it is a
// link, not a folder, or another user's.
bool OwnFolder(const std::string& path, std::string& error)
{
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info{};
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
        error = path + " is not a folder of this user's own";
        return false;
    }
    return true;
}

bool ReadAll(int fd, std::vector<char>& bytes)
{
    char block[1 << 16];
    for (;;) {
        const ssize_t got = read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        bytes.insert(bytes.end(), block, block + got);
    }
}

bool ReadFile(const std::string& path, std::vector<char>& bytes)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    const bool read = ReadAll(fd, bytes);
    close(fd);
    return read;
}

bool WriteAll(int fd, const std::vector<char>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

}  // namespace

bool ReportFolderBeside(const std::string& program, std::string& folder, std::string& error)
{
    folder = Parent(program) + "/MarlowenKestov";
    if (mkdir(folder.c_str(), 0755) == 0) {
        return true;
    }
    if (errno == EEXIST) {
        struct stat info{};
        if (stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && access(folder.c_str(), W_OK) == 0) {
            return true;
        }
        error = folder + " is not a folder this user may write into";
        return false;
    }
    error = "cannot make " + folder + ": " + std::strerror(errno);
    return false;
}

bool PrepareUserCopy(const std::string& program, std::string& copy, std::string& error)
{
    std::string base;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') {
            const passwd* user = getpwuid(geteuid());
            home = user != nullptr ? user->pw_dir : nullptr;
        }
        if (home == nullptr || home[0] != '/') {
            error = "no home folder for a copy of the monitor";
            return false;
        }
        base = std::string(home) + "/.local/share";
        // Made as XDG would make them; their owner is not ours to judge.
        mkdir((std::string(home) + "/.local").c_str(), 0700);
        mkdir(base.c_str(), 0700);
    }
    const std::string folder = base + "/kestov-monitor";
    if (!OwnFolder(folder, error)) {
        return false;
    }
    copy = folder + "/kestov-monitor";

    std::vector<char> self;
    if (!ReadFile(program, self)) {
        error = "cannot read " + program + ": " + std::strerror(errno);
        return false;
    }
    std::vector<char> existing;
    struct stat info{};
    if (lstat(copy.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
        (info.st_mode & 0022) == 0 && ReadFile(copy, existing) && existing == self) {
        return true;
    }
    // Written aside and renamed over, so that a copy is whole or absent.
    const std::string part = copy + ".part-" + std::to_string(getpid());
    const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) {
        error = "cannot write " + part + ": " + std::strerror(errno);
        return false;
    }
    const bool written = WriteAll(fd, self) && fsync(fd) == 0;
    close(fd);
    if (!written || rename(part.c_str(), copy.c_str()) != 0) {
        error = "cannot write " + copy + ": " + std::strerror(errno);
        unlink(part.c_str());
        return false;
    }
    return true;
}

void ReportKeeper::Add(const std::string& report, const std::vector<std::string>& sideFiles)
{
    std::vector<File> files;
    std::vector<std::string> paths{report};
    paths.insert(paths.end(), sideFiles.begin(), sideFiles.end());
    // The schedule that the library wrote beside its report goes with it.
    const std::string text = ".txt";
    if (report.size() > text.size() && report.compare(report.size() - text.size(), text.size(), text) == 0) {
        paths.push_back(report.substr(0, report.size() - text.size()) + ".sched");
    }
    for (const std::string& path : paths) {
        struct stat info{};
        if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            files.push_back({path, info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_nsec, info.st_mtim.tv_sec});
        }
    }
    if (!files.empty()) {
        Reports.push_back(std::move(files));
    }
}

std::vector<std::string> ReportKeeper::Prune()
{
    std::vector<std::string> removed;
    while (Reports.size() > Keep) {
        for (const File& file : Reports.front()) {
            struct stat info{};
            if (lstat(file.Path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_dev == file.Device &&
                info.st_ino == file.Inode && info.st_size == file.Size && info.st_mtim.tv_nsec == file.ModifiedNs &&
                info.st_mtim.tv_sec == file.ModifiedS) {
                unlink(file.Path.c_str());
            }
        }
        removed.push_back(Reports.front().front().Path);
        Reports.erase(Reports.begin());
    }
    return removed;
}

std::vector<std::string> ReportsOfProcess(const std::string& folder, int pid)
{
    std::vector<std::string> reports;
    char suffix[32];
    std::snprintf(suffix, sizeof(suffix), "__0x%x.txt", static_cast<unsigned>(pid));
    const size_t suffixLength = std::strlen(suffix);
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) {
        return reports;
    }
    while (dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.rfind("Kestov_", 0) == 0 && name.size() > suffixLength &&
            name.compare(name.size() - suffixLength, suffixLength, suffix) == 0) {
            reports.push_back(folder + "/" + name);
        }
    }
    closedir(listing);
    return reports;
}

}  // namespace monitor
