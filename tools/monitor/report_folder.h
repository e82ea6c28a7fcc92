// Where the monitor's reports go, and which of them it keeps.
//
// The library writes a host's reports into "MarlowenKestov" beside the
// host's executable and never makes that folder; the monitor is its own host
// and makes it. Where the program's folder is not writable (an installed
// /usr/bin), the monitor runs from a copy of itself in a folder of the user's
// own (MonitorHome), and its reports go beside that copy. So does an
// installed monitor whoever runs it, root too: it never writes into the
// folder of its program.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace monitor {

// The report folder beside `program`, made when it is missing (with
// `make`; else only whether it could be). False (with errno's message) when
// it can be neither found nor made.
bool ReportFolderBeside(const std::string& program, std::string& folder, std::string& error, bool make = true);

// The monitor's own folder, for the copy and its reports: $STATE_DIRECTORY
// (a service's), else $XDG_DATA_HOME/kestov-monitor, else for root
// /var/lib/kestov-monitor, for a user ~/.local/share/kestov-monitor. Made
// 0700 when missing; refused when it is a link or not the user's.
bool MonitorHome(std::string& folder, std::string& error);

// Copies `program` into MonitorHome unless an identical copy is there
// already, and gives the copy's path.
bool PrepareUserCopy(const std::string& program, std::string& copy, std::string& error);

// The reports the monitor wrote into its folder, with their side files,
// across runs: the list of them is kept in the folder ("kestov-monitor.kept",
// a line "<1 with a dropout, else 0> <file name>" each). Once there are more
// than `keep`, or their bytes pass `maxBytes`, reports go: those without a
// dropout first, then those with one, the oldest first each; never the one
// written last. A file is removed only while it is still the regular file
// the monitor wrote (same device, inode, size and time), never through a
// link.
class ReportKeeper {
public:
    explicit ReportKeeper(unsigned keep, uint64_t maxBytes = 0) : Keep(keep), MaxBytes(maxBytes) {}
    // Takes over the list of the reports earlier runs kept in `folder`, as
    // far as they are still there, and keeps the list there from now on.
    void AdoptEarlier(const std::string& folder);
    // Records the report and the side files that exist beside it now.
    void Add(const std::string& report, const std::vector<std::string>& sideFiles, bool dropout = false);
    // Removes what is over the limits; gives the removed reports' paths.
    std::vector<std::string> Prune();
    size_t Count() const { return Reports.size(); }
    uint64_t Bytes() const;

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
    struct Kept {
        std::vector<File> Files;  // the report, then its side files
        bool Dropout = false;
    };
    void WriteList() const;

    unsigned Keep;
    uint64_t MaxBytes;
    std::string ListFolder;   // where the list is kept; empty: none
    std::vector<Kept> Reports;  // oldest first
};

// The report files of process `pid` in `folder`.
std::vector<std::string> ReportsOfProcess(const std::string& folder, int pid);

}  // namespace monitor
