// Where the monitor's reports go, and which of them it keeps.
//
// The library writes a host's reports into "MarlowenKestov" beside the
// host's executable and never makes that folder; the monitor is its own host
// and makes it. Where the program's folder is not writable (an installed
// /usr/bin), the monitor runs from a copy of itself in a folder of the user's
// own, $XDG_DATA_HOME/kestov-monitor (else ~/.local/share/kestov-monitor),
// and its reports go beside that copy.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace monitor {

// The report folder beside `program`, made when it is missing. False (with
// errno's message) when it can be neither found nor made.
bool ReportFolderBeside(const std::string& program, std::string& folder, std::string& error);

// The user's own folder for the copy; refuses one that is a link or not the
// user's. Then copies `program` there unless an identical copy is there
// already, and gives the copy's path.
bool PrepareUserCopy(const std::string& program, std::string& copy, std::string& error);

// The reports this run wrote, with their side files: the oldest are removed
// once there are more than `keep`. A file is removed only while it is still
// the regular file the monitor wrote (same device, inode, size and time),
// never through a link.
class ReportKeeper {
public:
    explicit ReportKeeper(unsigned keep) : Keep(keep) {}
    // Records the report and the side files that exist beside it now.
    void Add(const std::string& report, const std::vector<std::string>& sideFiles);
    // Removes what is over the limit; gives the removed reports' paths.
    std::vector<std::string> Prune();

private:
    // What tells the file the monitor wrote from one put in its place: an
    // inode number may be used again at once, its size and time not.
    struct File {
        std::string Path;
        dev_t Device = 0;
        ino_t Inode = 0;
        off_t Size = 0;
        long ModifiedNs = 0;
        time_t ModifiedS = 0;
    };
    unsigned Keep;
    std::vector<std::vector<File>> Reports;  // oldest first; the report, then its side files
};

// The report files of process `pid` in `folder`.
std::vector<std::string> ReportsOfProcess(const std::string& folder, int pid);

}  // namespace monitor
