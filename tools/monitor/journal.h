// The journal: every dropout the monitor found, one JSON line each,
// appended to "dropouts.jsonl" in the report folder across runs. A line:
//
//   {"version":1,"time":"2025-03-01T13:02:03.123Z","unixNs":1740834123123000000,
//    "run":4242,"server":"default","dropout":3,"foundBy":["late cycle","xrun callback"],
//    "lateMs":31.2,"report":"Kestov_3-1-2025__13-2-1__0x1092.txt",
//    "cause":"anotherThread","causeWords":"another thread","thread":5120,
//    "threadName":"thread 'ksv-culprit' of process x (pid 5100)","threadMs":30.1,
//    "verdict":"period 812 at 4.3 s: ...","note":""}
//
// "report" is empty, and "note" says why, when no report holds the dropout;
// the cause fields are those of the report's worst late period, and empty
// when the report has none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace monitor {

constexpr const char* JournalName = "dropouts.jsonl";

struct JournalEntry {
    int64_t UnixNs = 0;
    int Run = 0;                       // the monitor's process id
    std::string Server;
    uint64_t Dropout = 0;              // its number in the run
    std::vector<std::string> FoundBy;  // the signs' names
    double LateMs = 0;
    std::string Report;                // the report's file name
    std::string Cause;                 // the inspector's field of the cause
    std::string CauseWords;
    bool HasThread = false;
    uint32_t Thread = 0;
    std::string ThreadName;
    double ThreadMs = 0;
    std::string Verdict;               // the verdict line as printed
    std::string Note;
};

// One line, without its line end.
std::string FormatJournalLine(const JournalEntry& entry);
// False when the line is not a journal line.
bool ParseJournalLine(const std::string& line, JournalEntry& entry);

// The journal opened for appending, never through a link nor to anything
// but a regular file, and without waiting on a FIFO put in its place. -1
// with errno set when it cannot be.
int OpenForAppending(const std::string& path);

// Appends the lines in one write. False with a message when it cannot.
bool AppendJournal(const std::string& folder, const std::vector<JournalEntry>& entries, std::string& error);

// Every readable entry of the journal in `folder`, oldest first.
std::vector<JournalEntry> ReadJournal(const std::string& folder);

}  // namespace monitor
