// Where a run's trace files go, and what a run that was killed left.
//
// Each run of the monitor gives the library a folder of its own for the
// trace files (the library takes them from TMP): "traces/<pid>" in the
// monitor's folder, with a file "owner" that the run holds an flock on for
// its whole life (the kernel lets go of it however the process ends) and a
// file "report" naming the report of its running capture. A folder whose
// lock is free belongs to a run that is over: its trace files, and its
// report when the report is still empty, are then provably leftovers.
// The library's tracefs instance of a killed run is removed by the library
// itself at the next capture (its own lock decides there).
#pragma once

#include <string>

namespace monitor {

struct Leftovers {
    int TraceFiles = 0;
    int EmptyReports = 0;
    int Folders = 0;
};

class RunFolder {
public:
    RunFolder() = default;
    ~RunFolder() { Close(); }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    // Makes "<base>/traces/<pid>", takes its lock and points TMP at it.
    // False with a message when it cannot.
    bool Open(const std::string& base, std::string& error);
    // The report of the capture that runs now, for a later run to find.
    void NoteReport(const std::string& reportPath);
    // Whether a kernel trace file of this run is there: the kernel
    // session of the running capture started.
    bool HasKernelTrace() const;
    // Removes the folder with what the library left in it.
    void Close();

    const std::string& Path() const { return Folder; }

private:
    std::string Folder;
    int Owner = -1;
};

// Removes the folders of "<base>/traces" whose runs are over, with their
// trace files, and each one's report in `reportFolder` when it is empty.
Leftovers RemoveLeftovers(const std::string& base, const std::string& reportFolder);

}  // namespace monitor
