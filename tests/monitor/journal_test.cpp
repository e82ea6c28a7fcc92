// The journal of dropouts across runs: its lines read back as written, a
// cut or foreign line is skipped, it is never written through a link or
// into a FIFO, and --history shows what --since asks for.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "history.h"
#include "support/temp_folder.h"
#include "journal.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a folder of its own. Temp has to stay declared before Folder: members are
// initialized in that order, and Folder takes its path from Temp.
class JournalFolder : public ::testing::Test {
protected:
    ksv_support::TempFolder Temp{"ksv-journal"};
    fs::path Folder{Temp.Path()};
};

// A complete entry with a thread, a cause and a report; Note alone is left unset. Tests clear or
// replace fields to get the other kinds.
monitor::JournalEntry Entry(int64_t unixNs, uint64_t number)
{
    monitor::JournalEntry entry;
    entry.UnixNs = unixNs;
    entry.Run = 4242;
    entry.Server = "studio";
    entry.Dropout = number;
    entry.FoundBy = {"late cycle", "xrun callback"};
    entry.LateMs = 31.25;
    entry.Report = "Kestov_3-1-2025__13-2-1__0x1092.txt";
    entry.Cause = "anotherThread";
    entry.CauseWords = "another thread";
    entry.HasThread = true;
    entry.Thread = 5120;
    entry.ThreadName = "thread 'ksv-culprit' of process x (pid 5100)";
    entry.ThreadMs = 30.5;
    return entry;
}

TEST_F(JournalFolder, LinesReadBackAsWrittenAndACutOrForeignLineIsSkipped)
{
    // 2025-03-01 13:02:03.123 UTC.
    monitor::JournalEntry first = Entry(1740834123123000000, 1);
    // The byte 0xff never occurs in valid UTF-8. It should be written as the replacement character
    // U+FFFD, bytes ef bf bd, and not make the append fail.
    first.ThreadName = std::string("bad \xff byte");
    monitor::JournalEntry second = Entry(1740834124000000000, 2);
    // A dropout that no report covers: no thread, no cause, and a note that says why.
    second.HasThread = false;
    second.Report.clear();
    second.Cause.clear();
    second.CauseWords.clear();
    second.Note = "in no report: between two captures";
    std::string error;
    ASSERT_TRUE(monitor::AppendJournal(Folder.string(), {first, second}, error)) << error;
    const std::string line = monitor::FormatJournalLine(Entry(1740834123123000000, 1));
    // rfind with position 0 can match only at the start, so this checks the line's beginning, with
    // the order of its fields. The time is in UTC and cut to milliseconds, while unixNs keeps the
    // full value.
    EXPECT_EQ(line.rfind("{\"version\":1,\"time\":\"2025-03-01T13:02:03.123Z\",\"unixNs\":1740834123123000000,", 0), 0u)
        << line;
    // Adds a whole line that is no JSON, then an entry that breaks off inside a number without a
    // newline, as a write cut short would leave it. Neither may hide the two good entries before
    // them.
    std::ofstream(Folder / monitor::JournalName, std::ios::app) << "not json\n{\"unixNs\":17408341";

    const std::vector<monitor::JournalEntry> read = monitor::ReadJournal(Folder.string());
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].UnixNs, first.UnixNs);
    EXPECT_EQ(read[0].FoundBy, first.FoundBy);
    EXPECT_DOUBLE_EQ(read[0].LateMs, 31.25);
    EXPECT_EQ(read[0].Thread, 5120u);
    EXPECT_DOUBLE_EQ(read[0].ThreadMs, 30.5);
    EXPECT_EQ(read[0].ThreadName, "bad \xef\xbf\xbd byte") << "replaced, not refused";
    EXPECT_EQ(read[0].CauseWords, "another thread");
    EXPECT_FALSE(read[1].HasThread);
    EXPECT_EQ(read[1].Note, "in no report: between two captures");
}

TEST_F(JournalFolder, IsNeverWrittenThroughALinkNorIntoAFifo)
{
    const fs::path journal = Folder / monitor::JournalName;
    const fs::path outside = Folder / "outside";
    std::ofstream(outside) << "";
    // The link stands where the journal is expected. Following it would append to the file
    // outside, whose size must therefore stay 0.
    fs::create_symlink(outside, journal);
    std::string error;
    EXPECT_FALSE(monitor::AppendJournal(Folder.string(), {Entry(1, 1)}, error));
    EXPECT_EQ(fs::file_size(outside), 0u);
    // This removes the link, not its target; mkfifo would fail if anything still had the journal's
    // name.
    fs::remove(journal);
    ASSERT_EQ(mkfifo(journal.c_str(), 0600), 0);
    // No reader: an open that waited would hang here.
    EXPECT_FALSE(monitor::AppendJournal(Folder.string(), {Entry(1, 1)}, error));
    // With one, the open succeeds and the file is refused for what it is.
    const int reader = open(journal.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_FALSE(monitor::AppendJournal(Folder.string(), {Entry(1, 1)}, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    char byte = 0;
    // read gives 0 when no writer has the FIFO open, or -1 when one has but no data is there. A
    // result of 1 would be a byte of the journal.
    EXPECT_LE(read(reader, &byte, 1), 0) << "nothing was written into it";
    close(reader);
}

// AgoSeconds is above zero for ages, whose exact result is checked; -1 marks dates, checked here
// only for being accepted, and 0 goes with refused texts.
struct SinceCase {
    const char* Text;
    bool Valid;
    int64_t AgoSeconds;  // for ages
};

TEST(HistorySince, TakesDatesAndAges)
{
    const int64_t now = 1740834123000000000;
    // The refused texts include an unknown unit, a unit without a number, a month 13, an hour 25,
    // an hour without minutes and a date with something after it.
    const SinceCase cases[] = {
        {"30m", true, 1800}, {"12h", true, 43200}, {"7d", true, 604800}, {"90s", true, 90},
        {"2025-03-01", true, -1}, {"2025-03-01T14:00", true, -1}, {"2025-03-01 14:00:30", true, -1},
        {"", false, 0}, {"3w", false, 0}, {"m", false, 0}, {"2025-13-01", false, 0}, {"2025-03-01T25:00", false, 0},
        {"2025-03-01T14", false, 0}, {"yesterday", false, 0}, {"2025-03-01x", false, 0},
    };
    for (const SinceCase& test : cases) {
        int64_t since = 0;
        ASSERT_EQ(monitor::ParseSince(test.Text, now, since), test.Valid) << test.Text;
        if (test.Valid && test.AgoSeconds > 0) {
            // Ages count back from the given `now`, not from the system's clock: 30m is 1800 s
            // before it.
            EXPECT_EQ(since, now - test.AgoSeconds * 1000000000ll) << test.Text;
        }
    }
    // Dates are local time: one day and one time of it, 14 h 30 s apart.
    int64_t day = 0;
    int64_t time = 0;
    ASSERT_TRUE(monitor::ParseSince("2025-03-01", now, day));
    ASSERT_TRUE(monitor::ParseSince("2025-03-01 14:00:30", now, time));
    // Comparing the two results cancels the offset of the local time zone, so no zone has to be
    // set for the test: 14 * 3600 + 30 is 50430 s.
    EXPECT_EQ(time - day, (14 * 3600 + 30) * 1000000000ll);
}

TEST(HistoryTable, ShowsTheEntriesSinceAndCountsThemByCause)
{
    monitor::JournalEntry old = Entry(1000000000000000000, 1);
    monitor::JournalEntry recent = Entry(2000000000000000000, 2);
    monitor::JournalEntry unreported = Entry(2000000001000000000, 3);
    unreported.CauseWords.clear();
    unreported.HasThread = false;
    unreported.Report.clear();
    unreported.Note = "in no report: between two captures";
    // The limit, 1.5e18 ns, lies between the old entry at 1e18 and the others at 2e18 and one
    // second later, so the old one must be missing from the rows and the counts.
    const std::string table = monitor::HistoryTable({old, recent, unreported}, 1500000000000000000);
    std::istringstream lines(table);
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line)) {
        all.push_back(line);
    }
    ASSERT_EQ(all.size(), 4u) << table;  // heading, two entries, counts
    EXPECT_EQ(all[0].rfind("time", 0), 0u);
    EXPECT_NE(all[1].find("another thread"), std::string::npos);
    EXPECT_NE(all[1].find("tid 5120, 30.5 ms"), std::string::npos) << all[1];
    EXPECT_NE(all[1].find("Kestov_3-1-2025__13-2-1__0x1092.txt"), std::string::npos);
    // Without a report or a thread, the row shows the note, so the reader learns why there is
    // nothing more.
    EXPECT_NE(all[2].find("in no report: between two captures"), std::string::npos) << all[2];
    // The entry whose CauseWords are empty is counted as "no cause", so the counts by cause add up
    // to the total of 2.
    EXPECT_EQ(all[3], "2 dropouts (another thread 1, no cause 1)");
}

}  // namespace
