/*
 * Writes and reads the journal, a file with one JSON object per line. AppendJournal formats a
 * batch with FormatJournalLine and hands it to a single write on a descriptor from
 * OpenForAppending; ReadJournal loads the whole file, cuts it at line ends and keeps what
 * ParseJournalLine accepts. The two directions must agree on the field names. Reading is lenient:
 * "unixNs" is the one field a line must have, and a line that fails is skipped without ending the
 * read.
 */
#include "journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>

namespace monitor {

namespace {

using Json = nlohmann::ordered_json;

std::string UtcTime(int64_t unixNs)
{
    const std::time_t seconds = static_cast<std::time_t>(unixNs / 1000000000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    // The milliseconds come from the nanoseconds, since strftime has no field for them:
    // 1740834123123000000 / 1000000 % 1000 is 123, giving ".123Z".
    std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>((unixNs / 1000000) % 1000));
    return text;
}

// Rounds to three decimals, halves away from zero: 31.2346 becomes 31234.6, plus 0.5 and cut is
// 31235, so 31.235. The cast cuts towards zero, which is why negative values take -0.5.
double Rounded(double value)
{
    return static_cast<double>(static_cast<int64_t>(value * 1000 + (value < 0 ? -0.5 : 0.5))) / 1000;
}

}  // namespace

std::string FormatJournalLine(const JournalEntry& entry)
{
    Json line;
    line["version"] = 1;
    line["time"] = UtcTime(entry.UnixNs);
    line["unixNs"] = entry.UnixNs;
    line["run"] = entry.Run;
    line["server"] = entry.Server;
    line["dropout"] = entry.Dropout;
    line["foundBy"] = entry.FoundBy;
    line["lateMs"] = Rounded(entry.LateMs);
    line["report"] = entry.Report;
    line["cause"] = entry.Cause;
    line["causeWords"] = entry.CauseWords;
    // The three thread fields are left out together; the parser takes the presence of "thread" as
    // HasThread, so writing a 0 here would read back as a thread.
    if (entry.HasThread) {
        line["thread"] = entry.Thread;
        line["threadName"] = entry.ThreadName;
        line["threadMs"] = Rounded(entry.ThreadMs);
    }
    line["verdict"] = entry.Verdict;
    line["note"] = entry.Note;
    // Bytes that are not UTF-8 (a thread's name) are replaced, not refused.
    return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool ParseJournalLine(const std::string& line, JournalEntry& entry)
{
    // With exceptions off, bad JSON comes back as a discarded value, which the next test catches
    // before any field is looked up.
    const Json parsed = Json::parse(line, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("unixNs") || !parsed["unixNs"].is_number()) {
        return false;
    }
    // Reset only once the line is accepted, so a refused line leaves the caller's entry as it was.
    entry = JournalEntry{};
    // A field that is missing or of another type reads as empty, or as 0 in the helper for
    // numbers, so one odd field does not lose the entry.
    auto text = [&](const char* field) {
        const auto found = parsed.find(field);
        return found != parsed.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    auto number = [&](const char* field) {
        const auto found = parsed.find(field);
        return found != parsed.end() && found->is_number() ? found->get<double>() : 0.0;
    };
    // Not read through the helper for numbers: a double holds whole numbers exactly up to 2^53,
    // about 9.0e15, and near 1.7e18 its steps are 256 ns.
    entry.UnixNs = parsed["unixNs"].get<int64_t>();
    entry.Run = static_cast<int>(number("run"));
    entry.Server = text("server");
    entry.Dropout = static_cast<uint64_t>(number("dropout"));
    if (const auto found = parsed.find("foundBy"); found != parsed.end() && found->is_array()) {
        for (const Json& sign : *found) {
            if (sign.is_string()) {
                entry.FoundBy.push_back(sign.get<std::string>());
            }
        }
    }
    entry.LateMs = number("lateMs");
    entry.Report = text("report");
    entry.Cause = text("cause");
    entry.CauseWords = text("causeWords");
    entry.HasThread = parsed.contains("thread");
    entry.Thread = static_cast<uint32_t>(number("thread"));
    entry.ThreadName = text("threadName");
    entry.ThreadMs = number("threadMs");
    entry.Verdict = text("verdict");
    entry.Note = text("note");
    return true;
}

int OpenForAppending(const std::string& path)
{
    // O_NOFOLLOW refuses a link as the last part of the path. O_NONBLOCK makes a FIFO without a
    // reader fail at once instead of hanging; one with a reader opens, and the check for a regular
    // file turns it away.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        return -1;
    }
    struct stat info{};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        // Set after close, which may change errno itself; AppendJournal reads EINVAL as "not a
        // regular file".
        errno = EINVAL;
        return -1;
    }
    return fd;
}

bool AppendJournal(const std::string& folder, const std::vector<JournalEntry>& entries, std::string& error)
{
    if (entries.empty()) {
        return true;
    }
    std::string text;
    for (const JournalEntry& entry : entries) {
        text += FormatJournalLine(entry) + "\n";
    }
    const std::string path = folder + "/" + JournalName;
    const int fd = OpenForAppending(path);
    if (fd < 0) {
        error = "cannot append to " + path + ": " +
                (errno == EINVAL ? std::string("not a regular file") : std::string(std::strerror(errno)));
        return false;
    }
    // One write for the whole batch: with O_APPEND it starts at the file's current end, even when
    // another monitor has appended since the open.
    const ssize_t wrote = write(fd, text.data(), text.size());
    // Kept before close can overwrite it, for the message below.
    const int why = errno;
    close(fd);
    if (wrote != static_cast<ssize_t>(text.size())) {
        // A cut line spoils itself and the next one, which the reader skips.
        error = "cannot append to " + path + ": " + (wrote < 0 ? std::strerror(why) : "the disk is full");
        return false;
    }
    return true;
}

std::vector<JournalEntry> ReadJournal(const std::string& folder)
{
    std::vector<JournalEntry> entries;
    const int fd = open((folder + "/" + JournalName).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return entries;
    }
    struct stat info{};
    std::string text;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        char block[1 << 16];
        ssize_t got;
        // The end of the file and a read error both end the loop; what was read until then is
        // still parsed.
        while ((got = read(fd, block, sizeof block)) > 0) {
            text.append(block, static_cast<size_t>(got));
        }
    }
    close(fd);
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) {
            break;  // a line being written, or cut: not one yet
        }
        JournalEntry entry;
        if (ParseJournalLine(text.substr(begin, end - begin), entry)) {
            entries.push_back(std::move(entry));
        }
        begin = end + 1;
    }
    return entries;
}

}  // namespace monitor
