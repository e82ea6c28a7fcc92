/*
 * Turns the journal of dropouts into a table for the command line. PrintHistory reads the clock,
 * has ParseSince turn the --since text into a time, settles on a folder and reads its journal;
 * HistoryTable then filters the entries and lays them out. Times travel as Unix nanoseconds in
 * int64_t and become local calendar time just where text is read or printed. Without --since the
 * lower bound stays 0, the epoch.
 */
#include "history.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>

namespace monitor {

namespace {

// The format gives 19 characters for a four-digit year, which is the width of the table's first
// column.
std::string LocalTime(int64_t unixNs)
{
    const std::time_t seconds = static_cast<std::time_t>(unixNs / 1000000000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string Joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : ", ") + word;
    }
    return text.empty() ? std::string("none") : text;
}

}  // namespace

bool ParseSince(const std::string& text, int64_t nowUnixNs, int64_t& sinceUnixNs)
{
    // An age is digits up to the last character, which is not a digit: in "30m" the first
    // non-digit is at index 2, the last. "2025-03-01" has its first at index 4 and goes on to the
    // date branch.
    if (text.size() >= 2 && text.find_first_not_of("0123456789") == text.size() - 1) {
        const char unit = text.back();
        // An unknown unit gives scale 0, which refuses the text below instead of trying it as a
        // date.
        const int64_t scale = unit == 's' ? 1 : unit == 'm' ? 60 : unit == 'h' ? 3600 : unit == 'd' ? 86400 : 0;
        // strtoll stops at the unit letter by itself: "12h" gives 12, so the bound is 12 * 3600
        // seconds before now.
        const int64_t count = std::strtoll(text.c_str(), nullptr, 10);
        if (scale == 0 || text.size() > 8) {
            return false;
        }
        sinceUnixNs = nowUnixNs - count * scale * 1000000000ll;
        return true;
    }
    std::tm local{};
    int consumed = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    // %n stores how many characters were read and does not count in sscanf's result, hence 3 for
    // three numbers. Asking for exactly 10 makes the zeros compulsory: "2025-3-1" reads as three
    // numbers but consumes 8, and is refused.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &local.tm_year, &local.tm_mon, &local.tm_mday, &consumed) != 3 ||
        consumed != 10) {
        return false;
    }
    if (text.size() > 10) {
        const char separator = text[10];
        int rest = 0;
        // The size is at least 11 here, so substr cannot throw; a bare "2025-03-01T" gives an
        // empty time, which the scan refuses.
        const std::string time = text.substr(11);
        // The short form must use up the whole text. "14:00" stops at 5 of 5 and passes;
        // "14:00:30" stops at 5 of 8, so it is scanned again with seconds and must then reach 8.
        if ((separator != 'T' && separator != ' ') ||
            (std::sscanf(time.c_str(), "%2d:%2d%n", &hour, &minute, &rest) != 2) ||
            (static_cast<size_t>(rest) != time.size() &&
             (std::sscanf(time.c_str(), "%2d:%2d:%2d%n", &hour, &minute, &second, &rest) != 3 ||
              static_cast<size_t>(rest) != time.size()))) {
            return false;
        }
    }
    // The month is still 1 to 12 here. The negative checks matter because %2d accepts a sign, and
    // second 60 is let through as a leap second.
    if (local.tm_mon < 1 || local.tm_mon > 12 || local.tm_mday < 1 || local.tm_mday > 31 || hour > 23 ||
        minute > 59 || second > 60 || hour < 0 || minute < 0 || second < 0) {
        return false;
    }
    local.tm_year -= 1900;
    local.tm_mon -= 1;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // -1 lets mktime decide whether summer time held at that date; a fixed 0 or 1 could shift the
    // bound by an hour.
    local.tm_isdst = -1;
    const std::time_t at = std::mktime(&local);
    if (at == static_cast<std::time_t>(-1)) {
        return false;
    }
    sinceUnixNs = static_cast<int64_t>(at) * 1000000000ll;
    return true;
}

std::string HistoryTable(const std::vector<JournalEntry>& entries, int64_t sinceUnixNs)
{
    std::string table;
    char line[512];
    std::snprintf(line, sizeof line, "%-19s  %-7s  %-37s  %7s  %-16s  %s\n", "time", "run", "found by", "late ms",
                  "cause", "thread, report");
    table += line;
    std::map<std::string, size_t> byCause;
    size_t shown = 0;
    for (const JournalEntry& entry : entries) {
        if (entry.UnixNs < sinceUnixNs) {
            continue;
        }
        ++shown;
        const std::string cause = !entry.CauseWords.empty() ? entry.CauseWords
                                  : !entry.Note.empty()     ? entry.Note
                                                            : std::string("no late period in the report");
        // Counted by cause alone: an entry that shows its note in the table still counts under "no
        // cause", so that differing notes do not split the last line.
        ++byCause[entry.CauseWords.empty() ? std::string("no cause") : entry.CauseWords];
        std::string where;
        if (entry.HasThread) {
            char thread[64];
            std::snprintf(thread, sizeof thread, "tid %u, %.1f ms", entry.Thread, entry.ThreadMs);
            where = thread + (entry.ThreadName.empty() ? std::string() : " (" + entry.ThreadName + ")");
        }
        if (!entry.Report.empty()) {
            where += (where.empty() ? "" : "; ") + entry.Report;
        }
        std::snprintf(line, sizeof line, "%-19s  %-7d  %-37s  %7.1f  %-16s  %s\n", LocalTime(entry.UnixNs).c_str(),
                      entry.Run, Joined(entry.FoundBy).c_str(), entry.LateMs, cause.c_str(), where.c_str());
        table += line;
    }
    // The map is sorted by cause, so the last line reads, for example, "3 dropouts (another thread
    // 2, no cause 1)".
    std::string counts;
    for (const auto& [cause, count] : byCause) {
        counts += (counts.empty() ? "" : ", ") + cause + " " + std::to_string(count);
    }
    table += std::to_string(shown) + (shown == 1 ? " dropout" : " dropouts") +
             (counts.empty() ? std::string() : " (" + counts + ")") + "\n";
    return table;
}

}  // namespace monitor

#include <sys/stat.h>
#include <time.h>

#include "report_folder.h"

namespace monitor {

int PrintHistory(const std::string& program, bool installed, const std::string& since)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t nowNs = static_cast<int64_t>(now.tv_sec) * 1000000000ll + now.tv_nsec;
    int64_t sinceNs = 0;
    if (!since.empty() && !ParseSince(since, nowNs, sinceNs)) {
        std::fprintf(stderr, "kestov-monitor: --since takes a date (2025-03-01, 2025-03-01T14:00) or an age "
                             "(30m, 12h, 7d): \"%s\"\n", since.c_str());
        return 2;
    }
    std::string folder = program.substr(0, program.rfind('/')) + "/MarlowenKestov";
    struct stat info{};
    // An installed program goes straight to the home folder; one run from a build folder uses the
    // folder beside it if that exists.
    if (installed || stat(folder.c_str(), &info) != 0) {
        std::string home;
        std::string error;
        if (!MonitorHome(home, error)) {
            std::fprintf(stderr, "kestov-monitor: %s\n", error.c_str());
            return 1;
        }
        folder = home + "/MarlowenKestov";
    }
    // A journal that cannot be opened reads as no entries, so the output is then the header and "0
    // dropouts", with exit status 0.
    const std::vector<JournalEntry> entries = ReadJournal(folder);
    std::printf("kestov-monitor: the journal %s/%s\n%s", folder.c_str(), JournalName,
                HistoryTable(entries, sinceNs).c_str());
    return 0;
}

}  // namespace monitor
