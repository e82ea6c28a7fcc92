/*
 * Finds or makes the folder that reports go into, keeps a current copy of the program in the
 * user's own folder, and limits how many reports stay on disk. PrepareUserCopy asks MonitorHome
 * for its folder and replaces the copy only when it differs. ReportKeeper holds its reports oldest
 * first: AdoptEarlier puts those of earlier runs in front, Add appends, and Prune takes out what
 * is over the limits. The list on disk is written again after an Add and after a Prune that
 * removed something, and only once AdoptEarlier has set its folder.
 */
#include "report_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/posix/retry_on_interrupt.h"

namespace monitor {

namespace {

// "/usr/bin/monitor" gives "/usr/bin"; "/monitor" and a bare "monitor" both give "/".
std::string Parent(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A folder of this user's own: made 0700 when missing; refused when it is a
// link, not a folder, or another user's.
bool OwnFolder(const std::string& path, std::string& error)
{
    // An existing entry is no error yet: the lstat below decides whether it will do. lstat looks
    // at a link itself, so a link to a folder is refused as well.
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

// Appends to `bytes`, so the caller passes an empty vector. On failure, what was read so far stays
// in it.
bool ReadAll(int fd, std::vector<char>& bytes)
{
    char block[1 << 16];
    for (;;) {
        const ssize_t got = ksv_posix::RetryOnInterrupt([&] { return read(fd, block, sizeof block); });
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
    // With O_NOFOLLOW the open fails when the last part of the path is a link.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    const bool read = ReadAll(fd, bytes);
    close(fd);
    return read;
}

// A write may take fewer bytes than asked, so `done` moves on by what was taken. A result of 0
// counts as failure, otherwise the loop might never end.
bool WriteAll(int fd, const std::vector<char>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote =
            ksv_posix::RetryOnInterrupt([&] { return write(fd, bytes.data() + done, bytes.size() - done); });
        if (wrote <= 0) {
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

}  // namespace

bool ReportFolderBeside(const std::string& program, std::string& folder, std::string& error, bool make)
{
    folder = Parent(program) + "/MarlowenKestov";
    struct stat info{};
    // Without `make`, a missing folder is judged by its parent: a new entry there needs both write
    // and search permission. A folder that exists goes on to the mkdir below, which changes
    // nothing and leads to the EEXIST check.
    if (!make && stat(folder.c_str(), &info) != 0 && errno == ENOENT) {
        if (access(Parent(program).c_str(), W_OK | X_OK) == 0) {
            return true;
        }
        error = "cannot make " + folder + ": " + std::strerror(errno);
        return false;
    }
    if (mkdir(folder.c_str(), 0755) == 0) {
        return true;
    }
    if (errno == EEXIST) {
        // stat follows links, so a link to a writable folder is accepted here, unlike in
        // OwnFolder.
        if (stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && access(folder.c_str(), W_OK) == 0) {
            return true;
        }
        error = folder + " is not a folder this user may write into";
        return false;
    }
    error = "cannot make " + folder + ": " + std::strerror(errno);
    return false;
}

bool MonitorHome(std::string& folder, std::string& error)
{
    // A service's own folder, as systemd names it for StateDirectory=.
    if (const char* state = std::getenv("STATE_DIRECTORY"); state != nullptr && state[0] == '/') {
        folder = state;
        // systemd separates several state folders by colons: "/var/lib/a:/var/lib/b" gives
        // "/var/lib/a". Without a colon, find returns npos and the whole text stays.
        folder = folder.substr(0, folder.find(':'));
        return OwnFolder(folder, error);
    }
    std::string base;
    // A relative path is passed over, as the XDG rules ask. The base itself is not made here, so
    // OwnFolder fails when it is missing.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
        base = data;
    } else if (geteuid() == 0) {
        base = "/var/lib";
    } else {
        const char* home = std::getenv("HOME");
        // HOME may be unset or relative, as for a process started without a login; the user
        // database is asked then.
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
        // Neither mkdir's result is looked at: both folders usually exist, and a real failure
        // shows when OwnFolder makes its folder inside them.
        mkdir(base.c_str(), 0700);
    }
    folder = base + "/kestov-monitor";
    return OwnFolder(folder, error);
}

// The copy is compared byte for byte, so a program that was updated replaces its old copy at the
// next call. `copy` is set before the work is done and counts only when the result is true.
bool PrepareUserCopy(const std::string& program, std::string& copy, std::string& error)
{
    std::string folder;
    if (!MonitorHome(folder, error)) {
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
    // An existing copy is kept only if it is a regular file of this user's, with the same bytes,
    // that neither group nor others may write. Mode 0755 & 0022 is 0 and passes; 0775 & 0022 is
    // 0020, and the copy is written anew.
    if (lstat(copy.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
        (info.st_mode & 0022) == 0 && ReadFile(copy, existing) && existing == self) {
        return true;
    }
    // Written aside and renamed over, so that a copy is whole or absent.
    const std::string part = copy + ".part-" + std::to_string(getpid());
    // The part file lies in the same folder because rename replaces a file in one step only within
    // a file system. O_EXCL makes the open fail if the name is already taken.
    const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) {
        error = "cannot write " + part + ": " + std::strerror(errno);
        return false;
    }
    // fsync comes before the rename, so that after a crash the final name does not stand for data
    // that never reached the disk.
    const bool written = WriteAll(fd, self) && fsync(fd) == 0;
    close(fd);
    if (!written || rename(part.c_str(), copy.c_str()) != 0) {
        error = "cannot write " + copy + ": " + std::strerror(errno);
        unlink(part.c_str());
        return false;
    }
    return true;
}

namespace {

constexpr const char* KeptList = "kestov-monitor.kept";

// The side files the monitor and the library write beside a report, by
// what replaces the report's ".txt": kept and removed with it.
constexpr const char* SideFileEndings[] = {".names", ".html", ".sched"};

bool Fingerprint(const std::string& path, struct stat& info)
{
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid();
}

}  // namespace

// A line holds the dropout flag, a space and the file name: "1 a.txt" is report a.txt with a
// dropout. The list carries no sizes or inodes, so these are taken from the files as they are now.
// Entries whose file is gone are skipped and vanish from the list when it is next written.
void ReportKeeper::AdoptEarlier(const std::string& folder)
{
    ListFolder = folder;
    std::ifstream list(folder + "/" + KeptList);
    std::vector<Kept> earlier;
    for (std::string line; std::getline(list, line);) {
        if (line.size() < 3 || (line[0] != '0' && line[0] != '1') || line[1] != ' ' ||
            line.find('/') != std::string::npos || line.rfind(".txt") != line.size() - 4) {
            continue;
        }
        const std::string report = folder + "/" + line.substr(2);
        struct stat info{};
        if (!Fingerprint(report, info)) {
            continue;
        }
        Kept kept;
        kept.Dropout = line[0] == '1';
        // The values follow the order of File's fields, nanoseconds before seconds; both are
        // integers, so a swap would go unnoticed.
        kept.Files.push_back({report, info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_nsec, info.st_mtim.tv_sec});
        for (const char* ending : SideFileEndings) {
            const std::string side = report.substr(0, report.size() - 4) + ending;
            if (Fingerprint(side, info)) {
                kept.Files.push_back({side, info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_nsec,
                                      info.st_mtim.tv_sec});
            }
        }
        earlier.push_back(std::move(kept));
    }
    // Earlier reports go in front of those already added in this run, which keeps Reports oldest
    // first, as Prune needs.
    Reports.insert(Reports.begin(), earlier.begin(), earlier.end());
}

void ReportKeeper::Add(const std::string& report, const std::vector<std::string>& sideFiles, bool dropout)
{
    Kept kept;
    kept.Dropout = dropout;
    // The report leads the paths because Prune and WriteList take the first file of an entry as
    // the report.
    std::vector<std::string> paths{report};
    paths.insert(paths.end(), sideFiles.begin(), sideFiles.end());
    // Those the library wrote beside it, which the caller does not know of.
    for (const char* ending : SideFileEndings) {
        const std::string side = report.size() > 4 ? report.substr(0, report.size() - 4) + ending : std::string();
        // A side file the caller named already is not added twice, or Bytes would count it twice.
        if (!side.empty() && std::find(paths.begin(), paths.end(), side) == paths.end()) {
            paths.push_back(side);
        }
    }
    for (const std::string& path : paths) {
        struct stat info{};
        if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            kept.Files.push_back({path, info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_nsec, info.st_mtim.tv_sec});
        }
    }
    // An entry without files must not get in: Prune and WriteList call front() on Files.
    if (!kept.Files.empty()) {
        Reports.push_back(std::move(kept));
    }
    WriteList();
}

// Adds up the sizes recorded when the files were taken in; the disk is not asked again.
uint64_t ReportKeeper::Bytes() const
{
    uint64_t bytes = 0;
    for (const Kept& kept : Reports) {
        for (const File& file : kept.Files) {
            bytes += static_cast<uint64_t>(file.Size);
        }
    }
    return bytes;
}

// With Keep 2 and reports A (dropout), B, C (dropout), D, first B goes, then A, since only the
// newest, D, is left without a dropout; C and D stay. MaxBytes 0 means no limit on bytes, and one
// report stays even with Keep 0.
std::vector<std::string> ReportKeeper::Prune()
{
    std::vector<std::string> removed;
    while (Reports.size() > 1 && (Reports.size() > Keep || (MaxBytes > 0 && Bytes() > MaxBytes))) {
        // The oldest without a dropout, else the oldest; never the newest.
        size_t victim = 0;
        // The bound i + 1 leaves out the newest report. If each older one has a dropout, victim
        // stays 0, the oldest.
        for (size_t i = 0; i + 1 < Reports.size(); ++i) {
            if (!Reports[i].Dropout) {
                victim = i;
                break;
            }
        }
        for (const File& file : Reports[victim].Files) {
            struct stat info{};
            // A file that no longer matches its record stays on disk, yet its entry is dropped and
            // its report still appears in the result.
            if (lstat(file.Path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_dev == file.Device &&
                info.st_ino == file.Inode && info.st_size == file.Size && info.st_mtim.tv_nsec == file.ModifiedNs &&
                info.st_mtim.tv_sec == file.ModifiedS) {
                unlink(file.Path.c_str());
            }
        }
        removed.push_back(Reports[victim].Files.front().Path);
        Reports.erase(Reports.begin() + static_cast<std::ptrdiff_t>(victim));
    }
    if (!removed.empty()) {
        WriteList();
    }
    return removed;
}

void ReportKeeper::WriteList() const
{
    if (ListFolder.empty()) {
        return;
    }
    std::string text;
    for (const Kept& kept : Reports) {
        const std::string& path = kept.Files.front().Path;
        const size_t slash = path.rfind('/');
        // Only reports directly in ListFolder are listed, since a line has room for a bare file
        // name. The folders are compared as text, so both must be spelled alike.
        if (path.compare(0, slash, ListFolder) == 0) {
            text += std::string(kept.Dropout ? "1 " : "0 ") + path.substr(slash + 1) + "\n";
        }
    }
    // Written aside and renamed over: a list is whole or the old one.
    const std::string list = ListFolder + "/" + KeptList;
    const std::string part = list + ".part-" + std::to_string(getpid());
    // O_TRUNC lets a part file left under the same name be written over.
    const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    // A short write counts as failure: the part file is removed and the old list stays. The caller
    // is not told.
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (!written || rename(part.c_str(), list.c_str()) != 0) {
        unlink(part.c_str());
    }
}

// The pid stands in the file name in lower-case hex: 18760 is looked for as "__0x4948.txt". The
// paths come in the order of the listing, unsorted, and a folder that cannot be opened gives none.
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
