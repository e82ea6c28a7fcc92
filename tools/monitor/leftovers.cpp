/*
 * Gives each run a folder traces/<pid> guarded by an flock on its owner file, and clears the
 * folders whose lock is free. RunFolder::Open and RemoveLeftovers both take the lock on
 * traces/.lock first, so a folder between its mkdir and its flock is not taken for a dead run's.
 * NoteReport writes the report's bare file name into the folder, and a later RemoveLeftovers reads
 * it back to delete that report if it is still empty. Close and the sweep both empty a folder
 * through EmptyAndRemove.
 */
#include "leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "platform/posix/retry_on_interrupt.h"
#include "report_folder.h"

namespace monitor {

namespace {

constexpr const char* OwnerFile = "owner";
constexpr const char* ReportFile = "report";

// The library's trace file names: the prefix, a number, ".etl".
bool IsTraceFileName(const std::string& name)
{
    // Twelve is the shortest match: seven characters of prefix, one digit, four of suffix. Testing
    // it first keeps the size() subtractions below from wrapping around.
    if (name.size() < 12 || (name.rfind("KestovK", 0) != 0 && name.rfind("KestovU", 0) != 0) ||
        name.compare(name.size() - 4, 4, ".etl") != 0) {
        return false;
    }
    // "KestovK12.etl" has 13 characters, so this takes two from index 7: "12".
    const std::string number = name.substr(7, name.size() - 11);
    return number.find_first_not_of("0123456789") == std::string::npos;
}

// The list is complete before a caller acts on it, so entries can be unlinked without disturbing
// an open readdir. A folder that cannot be opened gives an empty list.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* listing = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(listing);
    }
    return names;
}

// Unlinks `name` in `dir` when it is a regular file of this user's.
bool RemoveOwnFile(int dir, const std::string& name)
{
    struct stat info{};
    // Without following links, a symlink shows up as itself and fails S_ISREG, so it stays.
    return fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
           info.st_uid == geteuid() && unlinkat(dir, name.c_str(), 0) == 0;
}

// The trace files and the two files of ours in `folder`, then the folder.
int EmptyAndRemove(const std::string& folder)
{
    int traces = 0;
    // A missing folder ends here with 0, the usual case when Open clears its own number.
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        return 0;
    }
    for (const std::string& name : Names(folder)) {
        if (IsTraceFileName(name)) {
            traces += RemoveOwnFile(dir, name) ? 1 : 0;
        } else if (name == OwnerFile || name == ReportFile) {
            RemoveOwnFile(dir, name);
        }
    }
    close(dir);
    // rmdir refuses a folder that is not empty, so one holding a file of some other name stays,
    // with that file.
    rmdir(folder.c_str());
    return traces;
}

std::string ReadSmall(const std::string& path)
{
    // O_NONBLOCK keeps the open from hanging if a FIFO stands at this path.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::string();
    }
    char text[512];
    const ssize_t got = read(fd, text, sizeof text);
    close(fd);
    return got > 0 ? std::string(text, static_cast<size_t>(got)) : std::string();
}

// Held while a run makes its folder and takes its lock, and while another
// looks for leftovers: a folder is never judged between the two steps.
class SweepLock {
public:
    explicit SweepLock(const std::string& traces)
    {
        // The name is not a number, so the sweep over the run folders passes it by.
        Fd = open((traces + "/.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (Fd >= 0) {
            ksv_posix::RetryOnInterrupt([&] { return flock(Fd, LOCK_EX); });
        }
    }
    ~SweepLock()
    {
        if (Fd >= 0) {
            close(Fd);
        }
    }
    bool Held() const { return Fd >= 0; }

private:
    int Fd = -1;
};

bool MakeOwnFolder(const std::string& path)
{
    // EEXIST also comes back for a file or a symlink at this path; the lstat below accepts a real
    // directory of this user's only.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat info{};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid();
}

}  // namespace

bool RunFolder::Open(const std::string& base, std::string& error)
{
    const std::string traces = base + "/traces";
    if (!MakeOwnFolder(traces)) {
        error = "cannot make " + traces + " (a folder of this user's own): " + std::strerror(errno);
        return false;
    }
    SweepLock sweep(traces);
    const std::string folder = traces + "/" + std::to_string(getpid());
    EmptyAndRemove(folder);  // a run with our number that is over (its lock is free: we hold the sweep)
    // Fails with EEXIST if the old folder could not be removed, so a run does not share a folder
    // with earlier files.
    if (mkdir(folder.c_str(), 0700) != 0) {
        error = "cannot make " + folder + ": " + std::strerror(errno);
        return false;
    }
    Owner = open((folder + "/" + OwnerFile).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (!sweep.Held() || Owner < 0 || flock(Owner, LOCK_EX | LOCK_NB) != 0) {
        error = "cannot lock " + folder + "/" + OwnerFile + ": " + std::strerror(errno);
        Close();
        rmdir(folder.c_str());
        return false;
    }
    // Set only once the lock is held: a non-empty Folder tells NoteReport and Close that there is
    // a folder of this run's to write to or remove.
    Folder = folder;
    setenv("TMP", Folder.c_str(), 1);
    return true;
}

void RunFolder::NoteReport(const std::string& reportPath)
{
    if (Folder.empty()) {
        return;
    }
    const std::string path = Folder + "/" + ReportFile;
    // O_TRUNC makes each note replace the one before, so the file names the latest capture's
    // report alone.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        const size_t slash = reportPath.rfind('/');
        const std::string name = slash == std::string::npos ? reportPath : reportPath.substr(slash + 1);
        (void)!write(fd, name.data(), name.size());
        close(fd);
    }
}

bool RunFolder::HasKernelTrace() const
{
    for (const std::string& name : Names(Folder)) {
        // Index 6 is the last letter of the prefix; IsTraceFileName has already made sure the name
        // is long enough.
        if (IsTraceFileName(name) && name[6] == 'K') {
            return true;
        }
    }
    return false;
}

void RunFolder::Close()
{
    // A second call, such as the destructor's after an explicit one, finds Folder empty and Owner
    // at -1 and does nothing.
    if (!Folder.empty()) {
        EmptyAndRemove(Folder);
        Folder.clear();
    }
    if (Owner >= 0) {
        close(Owner);
        Owner = -1;
    }
}

Leftovers RemoveLeftovers(const std::string& base, const std::string& reportFolder)
{
    Leftovers found;
    const std::string traces = base + "/traces";
    struct stat info{};
    if (lstat(traces.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
        return found;
    }
    SweepLock sweep(traces);
    if (!sweep.Held()) {
        return found;
    }
    for (const std::string& name : Names(traces)) {
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string folder = traces + "/" + name;
        if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
            continue;
        }
        const int owner = open((folder + "/" + OwnerFile).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        // LOCK_NB gives an answer at once instead of waiting for a live run to end. A folder
        // without an owner file counts as over, since the sweep lock rules out one still being
        // made.
        if (owner >= 0 && flock(owner, LOCK_EX | LOCK_NB) != 0) {
            close(owner);
            continue;  // its run goes on
        }
        // Its run is over (or it died before it had its lock file). Its
        // reports: the one it noted, and those named by its process id (it
        // may have died between its library's start and the note).
        std::set<std::string> reports;
        const std::string noted = ReadSmall(folder + "/" + ReportFile);
        // The note becomes a file name to delete in reportFolder, so one with a slash, which could
        // lead elsewhere, is ignored.
        if (noted.rfind("Kestov_", 0) == 0 && noted.find('/') == std::string::npos) {
            reports.insert(noted);
        }
        for (const std::string& path : ReportsOfProcess(reportFolder, std::atoi(name.c_str()))) {
            // Bare names in a set: a report both noted and found by process id is handled and
            // counted once.
            reports.insert(path.substr(path.rfind('/') + 1));
        }
        const int dir = reports.empty() ? -1 : open(reportFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (const std::string& report : reports) {
            struct stat reportInfo{};
            // Only a report of size 0 goes; one with any content is kept, though its run was
            // killed.
            if (dir >= 0 && fstatat(dir, report.c_str(), &reportInfo, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(reportInfo.st_mode) && reportInfo.st_size == 0 && RemoveOwnFile(dir, report)) {
                ++found.EmptyReports;
            }
        }
        if (dir >= 0) {
            close(dir);
        }
        found.TraceFiles += EmptyAndRemove(folder);
        ++found.Folders;
        if (owner >= 0) {
            close(owner);
        }
    }
    return found;
}

}  // namespace monitor
