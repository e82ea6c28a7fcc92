// Entries that another user (uid 65534 here) plants where the host will
// write: at the next report names, in a report folder that user owns, and
// in place of the trace files once the sessions made them. Whatever is
// planted, the host does not hang, and nothing of the other user's is read,
// deleted, followed or written; the next capture is whole.
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "robustness_fixture.h"

namespace {

using namespace robust;

constexpr uid_t OtherUser = 65534;

enum class Plant { Fifo, LinkToFile, DanglingLink, HardLink, OtherUsersFile, OwnCopy, OtherUsersCopy, LinkToCopy };

struct Entry {
    bool Exists;
    mode_t Type;
    uid_t Owner;
    size_t Size;  // of a regular file
    size_t Hash;  // of its bytes
};

Entry Look(const fs::path& path)
{
    struct stat status {};
    Entry entry{lstat(path.c_str(), &status) == 0, status.st_mode & S_IFMT, status.st_uid, 0, 0};
    if (entry.Exists && S_ISREG(status.st_mode)) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        entry.Size = text.str().size();
        entry.Hash = std::hash<std::string>()(text.str());
    }
    return entry;
}

void ExpectSame(const Entry& before, const Entry& after, const std::string& what)
{
    EXPECT_EQ(after.Exists, before.Exists) << what;
    EXPECT_EQ(after.Type, before.Type) << what;
    EXPECT_EQ(after.Owner, before.Owner) << what;
    EXPECT_EQ(after.Size, before.Size) << what;
    EXPECT_EQ(after.Hash, before.Hash) << what;
}

// What a planted entry may lead to, owned by root where the other user can
// reach it only through the entry: a file with data, a folder only root may
// write.
struct Targets {
    fs::path Folder;
    fs::path File;
    fs::path RootOnly;
    fs::path Copy;  // a copy of one of the host's trace files, once made

    explicit Targets(const char* stem) : Folder(MakeTempFolder(stem))
    {
        File = Folder / "precious.txt";
        RootOnly = Folder / "root-only";
        std::ofstream(File, std::ios::binary) << "the host's own data\n";
        fs::create_directory(RootOnly);
        chmod(RootOnly.c_str(), 0700);
    }
    ~Targets()
    {
        std::error_code ignored;
        fs::remove_all(Folder, ignored);
    }
};

// Makes `how` at `at`, as the other user would; `source` is what a copy
// copies. The entry is the other user's, except for the host's own copy.
void PlantAt(Plant how, const fs::path& at, const Targets& targets, const fs::path& source = {})
{
    std::error_code ignored;
    if (how != Plant::OwnCopy && how != Plant::OtherUsersCopy) {
        fs::remove(at, ignored);
    }
    switch (how) {
    case Plant::Fifo:
        ASSERT_EQ(mkfifo(at.c_str(), 0666), 0);
        break;
    case Plant::LinkToFile:
        fs::create_symlink(targets.File, at);
        break;
    case Plant::DanglingLink:
        fs::create_symlink(targets.RootOnly / "made-through-a-link.txt", at);
        break;
    case Plant::HardLink:
        fs::create_hard_link(targets.File, at);
        return;  // the root file itself: its owner stays
    case Plant::OtherUsersFile:
        std::ofstream(at, std::ios::binary) << "the other user's data\n";
        break;
    case Plant::LinkToCopy:
        fs::copy_file(source, targets.Copy, fs::copy_options::overwrite_existing);
        fs::create_symlink(targets.Copy, at);
        break;
    case Plant::OwnCopy:
    case Plant::OtherUsersCopy: {
        // Renamed into place, as a second host or the other user would: the
        // copy is made while the file it replaces still holds its inode.
        const fs::path side = at.parent_path() / "planting";
        fs::copy_file(source, side, fs::copy_options::overwrite_existing);
        fs::rename(side, at);
        if (how == Plant::OwnCopy) {
            return;
        }
        break;
    }
    }
    ASSERT_EQ(lchown(at.c_str(), OtherUser, OtherUser), 0) << at;
}

class PlantedEntries : public HostInProcess {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root to plant another user's entries";
        }
        HostInProcess::SetUp();
    }

    // The report names of this process for the seconds from `now` on.
    static std::vector<fs::path> ReportNamesFrom(std::time_t now, int seconds)
    {
        std::vector<fs::path> names;
        for (int i = 0; i < seconds; ++i) {
            const std::time_t at = now + i;
            std::tm utc {};
            gmtime_r(&at, &utc);
            char name[96];
            std::snprintf(name, sizeof name, "Kestov_%d-%d-%d__%d-%d-%d__0x%lx.txt", utc.tm_mon + 1, utc.tm_mday,
                          utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec,
                          static_cast<unsigned long>(getpid()));
            names.push_back(ReportFolder() / name);
        }
        return names;
    }
};

TEST_F(PlantedEntries, AtTheNextReportNameNothingIsFollowedOrWrittenAndStartDoesNotWait)
{
    const struct {
        const char* What;
        Plant How;
    } cases[] = {
        {"FIFO", Plant::Fifo},
        {"symbolic link to a root file", Plant::LinkToFile},
        {"dangling link into a root-only folder", Plant::DanglingLink},
        {"hard link to a root file", Plant::HardLink},
        {"another user's file", Plant::OtherUsersFile},
    };
    const Targets targets("kestov-robust-targets");
    // The other user's folder, as a report folder may be.
    ASSERT_EQ(chown(ReportFolder().c_str(), OtherUser, OtherUser), 0);
    constexpr int Window = 20;  // seconds of report names planted ahead
    for (const auto& c : cases) {
        const std::time_t from = std::time(nullptr);
        const std::vector<fs::path> names = ReportNamesFrom(from, Window);
        for (const fs::path& name : names) {
            PlantAt(c.How, name, targets);
        }
        const Entry planted = Look(names[0]);
        const Entry target = Look(targets.File);
        CompletesInTime(c.What, [] { StartEngineDiagnostics(); }, 20);
        const bool started = DiagnosticsState.load() != Idle;
        const bool stillPlanted = std::time(nullptr) < from + Window;
        CompletesInTime(c.What, [] {
            StopEngineDiagnostics();
            DiagnoseEngineAndReport();
        });
        ExpectSame(planted, Look(names[0]), std::string(c.What) + ": the planted entry");
        ExpectSame(target, Look(targets.File), std::string(c.What) + ": what it leads to");
        EXPECT_FALSE(fs::exists(targets.RootOnly / "made-through-a-link.txt")) << c.What;
        for (const fs::path& name : names) {
            fs::remove(name);
        }
        if (!stillPlanted) {
            std::printf("not judged (the machine took %d s to start): %s\n", Window, c.What);
        } else {
            EXPECT_FALSE(started) << c.What << ": the report did not open, so nothing may start";
        }
        EXPECT_TRUE(FilesIn(Tmp).empty()) << c.What;
        EXPECT_TRUE(FilesIn(ReportFolder()).empty()) << c.What;
    }
    ExpectCleanAfterwards("after the planted report names");
}

// The sessions made their files; then someone puts something else at a
// trace name before the report. The capture reads and deletes only what
// its sessions made.
TEST_F(PlantedEntries, InPlaceOfAFinishedTraceNothingIsReadFollowedOrDeleted)
{
    const struct {
        const char* What;
        Plant How;
        const char* Prefix;  // the trace replaced
        long Markers;        // what the report then holds of the 25 marked
    } cases[] = {
        {"FIFO at the kernel trace", Plant::Fifo, "KestovK", 25},
        {"FIFO at the private trace", Plant::Fifo, "KestovU", 0},
        {"another user's copy of the private trace", Plant::OtherUsersCopy, "KestovU", 0},
        {"another host's copy of the private trace (ours, another file)", Plant::OwnCopy, "KestovU", 0},
        {"symbolic link to a copy of the private trace", Plant::LinkToCopy, "KestovU", 0},
        {"hard link to a root file at the private trace", Plant::HardLink, "KestovU", 0},
    };
    Targets targets("kestov-robust-targets");
    targets.Copy = targets.Folder / "copy.etl";
    for (const auto& c : cases) {
        StartEngineDiagnostics();
        for (int i = 0; i < 25; ++i) {
            LogDiagnosticEvent(1);
        }
        StopEngineDiagnostics();
        fs::path traced;
        for (const fs::path& file : FilesIn(Tmp)) {
            if (file.filename().string().rfind(c.Prefix, 0) == 0) {
                traced = file;
            }
        }
        ASSERT_FALSE(traced.empty()) << c.What << ": no trace file was made";
        const fs::path source = Tmp / "source.etl";
        fs::copy_file(traced, source);
        PlantAt(c.How, traced, targets, source);
        fs::remove(source);
        const Entry planted = Look(traced);
        const Entry target = Look(c.How == Plant::LinkToCopy ? targets.Copy : targets.File);
        CompletesInTime(c.What, [] { DiagnoseEngineAndReport(); }, 20);
        ExpectSame(planted, Look(traced), std::string(c.What) + ": the planted entry");
        ExpectSame(target, Look(c.How == Plant::LinkToCopy ? targets.Copy : targets.File),
                   std::string(c.What) + ": what it leads to");
        const std::vector<ReportSummary> reports = TakeReports();
        ASSERT_EQ(reports.size(), 1u) << c.What;
        EXPECT_TRUE(reports[0].WellFormed) << c.What;
        EXPECT_EQ(reports[0].Markers, c.Markers) << c.What;
        // The other trace file was the capture's own: deleted.
        EXPECT_EQ(FilesIn(Tmp).size(), 1u) << c.What;
        fs::remove(traced);
    }
    ExpectCleanAfterwards("after the planted trace files");
}

}  // namespace
