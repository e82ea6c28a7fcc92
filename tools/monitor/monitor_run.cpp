/*
 * Turns dropouts into journal entries, JSON lines and the run's counts, and words those counts for
 * the end. Record builds one entry per dropout, fills in the cause from the first item of the
 * verdict's Worst list, updates Totals, then appends the batch to the journal and prints the same
 * entries to Json when it is set. Summary changes nothing: it reads Totals and asks Keeper what is
 * kept.
 */
#include "monitor_run.h"

#include <unistd.h>

#include <algorithm>

#include "cycle_watch.h"
#include "verdict.h"

namespace monitor {

// Bit i stands for SignName(i), so signs of 5 (binary 101) gives the words of signs 0 and 2, in
// that order. Bits from SignCount up are ignored.
std::vector<std::string> SignWords(uint32_t signs)
{
    std::vector<std::string> words;
    for (int i = 0; i < SignCount; ++i) {
        if ((signs & (1u << i)) != 0) {
            words.push_back(SignName(i));
        }
    }
    return words;
}

void MonitorRun::Record(const std::vector<DropoutDetail>& details, const std::string& server,
                        const std::string& report, const ReportVerdict* verdict,
                        const std::unordered_map<uint32_t, std::string>& names, const std::string& verdictLine,
                const std::string& note)
{
    // Null both without a verdict and with one whose Worst is empty; the entries then keep their
    // default cause, thread and verdict fields. Otherwise all dropouts of the call share this one
    // cause.
    const PeriodVerdict* worst = verdict != nullptr && !verdict->Worst.empty() ? &verdict->Worst.front() : nullptr;
    const size_t slash = report.rfind('/');
    std::vector<JournalEntry> entries;
    for (const DropoutDetail& detail : details) {
        JournalEntry entry;
        entry.UnixNs = detail.WallNs;
        entry.Run = static_cast<int>(getpid());
        entry.Server = server;
        entry.Dropout = detail.Number;
        entry.FoundBy = SignWords(detail.Signs);
        entry.LateMs = static_cast<double>(detail.LateNs) / 1e6;
        entry.Report = slash == std::string::npos ? report : report.substr(slash + 1);
        entry.Note = note;
        if (worst != nullptr) {
            entry.Cause = worst->CauseId;
            entry.CauseWords = worst->Cause;
            entry.HasThread = worst->HasThread;
            entry.Thread = worst->Thread;
            entry.ThreadMs = worst->ThreadMs;
            if (worst->HasThread) {
                const auto named = names.find(worst->Thread);
                // The verdict's own HostName wins, then the caller's name for the thread id, else
                // the name stays empty.
                entry.ThreadName = !worst->HostName.empty() ? worst->HostName
                                   : named != names.end()   ? named->second
                                                            : std::string();
            }
            entry.Verdict = verdictLine;
        }
        ++Totals.Dropouts;
        // The maximum, so a lower number arriving later does not move the mark back.
        Journaled = std::max(Journaled, detail.Number);
        Totals.WithoutReport += report.empty() ? 1 : 0;
        // Counted by the words, not the id, and before the move below empties the entry.
        ++Totals.ByCause[entry.CauseWords.empty() ? std::string("no cause") : entry.CauseWords];
        entries.push_back(std::move(entry));
    }
    std::string error;
    // The append comes first in the condition, so it is tried on each call; JournalFailed silences
    // only the repeated message.
    if (!AppendJournal(ReportFolder, entries, error) && !JournalFailed) {
        JournalFailed = true;
        std::printf("kestov-monitor: %s\n", error.c_str());
    }
    if (Json != nullptr) {
        for (const JournalEntry& entry : entries) {
            std::fprintf(Json, "%s\n", FormatJournalLine(entry).c_str());
        }
        // Output to a pipe is buffered in blocks, so without the flush a reader would get the
        // lines late.
        std::fflush(Json);
    }
}

std::string MonitorRun::Summary(uint64_t nowNs) const
{
    // Unsigned subtraction would wrap if nowNs were before the start, so that case counts as 0.
    // 3723 seconds print as "1:02:03".
    const uint64_t seconds = nowNs > Totals.StartNs ? (nowNs - Totals.StartNs) / 1000000000ull : 0;
    char duration[32];
    std::snprintf(duration, sizeof duration, "%llu:%02llu:%02llu", static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60));
    std::string causes;
    // The map is sorted, so causes come in the order of their words, not of their counts.
    for (const auto& [cause, count] : Totals.ByCause) {
        causes += (causes.empty() ? "" : ", ") + cause + " " + std::to_string(count);
    }
    std::string text = "kestov-monitor: " + std::to_string(Totals.Dropouts) +
                       (Totals.Dropouts == 1 ? " dropout" : " dropouts") + " in " + duration;
    if (!causes.empty()) {
        text += " (" + causes + ")";
    }
    if (Totals.WithoutReport > 0) {
        text += ", " + std::to_string(Totals.WithoutReport) + " in no report";
    }
    char bytes[32];
    std::snprintf(bytes, sizeof bytes, "%.1f MB", static_cast<double>(Keeper.Bytes()) / 1e6);
    text += "; " + std::to_string(Totals.Reports) + (Totals.Reports == 1 ? " report" : " reports") + " written, " + std::to_string(Keeper.Count()) +
            " kept in " + ReportFolder + " (" + bytes + "); journal " + ReportFolder + "/" + JournalName;
    return text;
}

}  // namespace monitor
