// Side files beside a report in a folder that another user (uid 65534) may
// write: whatever that user plants at the name, the tools neither write
// through it, nor wait on it, nor read it without bound; they say why.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "cli.h"
#include "support/in_child.h"
#include "support/report_text.h"
#include "side_file.h"
#include "thread_names_file.h"

namespace inspect {
namespace {

namespace fs = std::filesystem;

// Plants each kind of entry at the name of a side file and checks what WriteSideFile, ReadSideFile
// and the inspector make of it. The Cases table pairs every kind with the reason expected for a
// write and for a read. For each row a test plants the entry, runs the call in a child process so
// that a hang shows up as a failure, compares status and text, then removes the entry because the
// next row uses the same name. The fixture lays out the folders and needs root.
constexpr uid_t OtherUser = 65534;

enum class Plant { Nothing, Fifo, LinkToFile, DanglingLink, HardLink, OtherUsersFile, Folder, Device, OwnFile };

struct Case {
    Plant How;
    const char* What;
    const char* WriteWhy;  // empty: written
    const char* ReadWhy;   // empty: read
};

// Writing is stricter than reading. A hard link or another user's file is a regular file and may
// be read, but a write would change data that is not ours alone. Both links get the same reason
// whether or not their target exists, since the link itself is what is judged.
const Case Cases[] = {
    {Plant::Nothing, "nothing", "", "No such file or directory"},
    {Plant::Fifo, "a FIFO", "it is a FIFO, not a regular file", "it is a FIFO, not a regular file"},
    {Plant::LinkToFile, "a link to root's file", "it is a symbolic link, which is not followed",
     "it is a symbolic link, which is not followed"},
    {Plant::DanglingLink, "a link into a folder only root may write", "it is a symbolic link, which is not followed",
     "it is a symbolic link, which is not followed"},
    {Plant::HardLink, "a hard link to root's file", "it has more than one link", ""},
    {Plant::OtherUsersFile, "the other user's file", "it belongs to another user", ""},
    {Plant::Folder, "a folder", "it is a folder", "it is a folder"},
    {Plant::Device, "a device", "it is a device, not a regular file", "it is a device, not a regular file"},
    {Plant::OwnFile, "a file of our own, longer", "", ""},
};

// A writer that opens the FIFO at `at` and never writes: a reader that
// waits for data waits for good. Ended with the test's child.
pid_t SilentWriter(const fs::path& at)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // Opening a FIFO for writing blocks until a reader opens it. Once open, the sleep keeps
        // the write end alive, so a reader gets neither data nor an end of file.
        const int fd = open(at.c_str(), O_WRONLY);
        sleep(60);
        // Leaves without running exit handlers or flushing buffers copied from the parent by the
        // fork.
        _exit(fd < 0);
    }
    return pid;
}

void EndWriter(pid_t pid)
{
    // The guard matters: kill with -1 would signal every process that root may signal, and with 0
    // the caller's own group. Both the -1 that stands for no writer and a failed fork end up here.
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

// Everything lies under a fresh Root for each test. Only Reports is open to the other user;
// Precious and RootOnly sit outside it and show whether a write went through a planted link.
class SideFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Giving an entry to another user and making a device node both need root.
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root to plant another user's entries";
        }
        std::random_device random;
        Root = fs::temp_directory_path() / ("kestov-side-files-" + std::to_string(random()));
        Reports = Root / "reports";
        Precious = Root / "precious.txt";
        RootOnly = Root / "root-only";
        fs::create_directories(Reports);
        fs::create_directory(RootOnly);
        chmod(RootOnly.c_str(), 0700);
        // The report folder is the other user's to write as well.
        chmod(Reports.c_str(), 0777);
        std::ofstream(Precious, std::ios::binary) << "root's own data\n";
    }
    void TearDown() override
    {
        // With an error_code a failed removal does not throw out of the teardown.
        std::error_code ignored;
        fs::remove_all(Root, ignored);
    }

    // Kinds that leave the switch by break are handed to the other user at the end; those that
    // return keep their owner. It has to return void for the ASSERT macros to compile.
    void PlantAt(Plant how, const fs::path& at)
    {
        switch (how) {
        case Plant::Nothing:
            return;
        case Plant::Fifo:
            ASSERT_EQ(mkfifo(at.c_str(), 0666), 0);
            break;
        case Plant::LinkToFile:
            fs::create_symlink(Precious, at);
            break;
        case Plant::DanglingLink:
            // The target does not exist, so a write that followed the link would create it as root
            // in a folder closed to the other user.
            fs::create_symlink(RootOnly / "made-through-a-link", at);
            break;
        case Plant::HardLink:
            fs::create_hard_link(Precious, at);
            // The link shares its inode with Precious, so changing the owner here would give away
            // root's file.
            return;
        case Plant::OtherUsersFile:
            std::ofstream(at, std::ios::binary) << "the other user's data\n";
            break;
        case Plant::Folder:
            fs::create_directory(at);
            break;
        case Plant::Device:
            // Reading this device never reaches an end, so a read without a bound would not
            // finish.
            ASSERT_EQ(mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);  // as /dev/zero
            break;
        case Plant::OwnFile:
            // Longer than the 16 bytes written over it: without truncation 4080 "#" would remain
            // and the comparison of contents would fail.
            std::ofstream(at, std::ios::binary) << std::string(4096, '#');
            return;
        }
        // lchown changes a symbolic link itself; chown would give Precious away through one link
        // and fail on the dangling one.
        ASSERT_EQ(lchown(at.c_str(), OtherUser, OtherUser), 0) << at;
    }

    static std::string Read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Kept outside Reports, away from the planted entries, and removed with Root.
    std::string Scratch() const { return (Root / "child-output").string(); }

    fs::path Root;
    fs::path Reports;
    fs::path Precious;
    fs::path RootOnly;
};

TEST_F(SideFiles, WrittenOnlyAsARegularFileOfOurOwn)
{
    for (const Case& c : Cases) {
        const fs::path at = Reports / "Kestov_x.html";
        PlantAt(c.How, at);
        const ksv_support::ChildRun run = ksv_support::InChild(
            [&](std::string& why) { return WriteSideFile(at.string(), "<!DOCTYPE html>\n", why) ? 0 : 1; }, 20,
            Scratch());
        ASSERT_TRUE(run.Ended) << c.What << ": the write waited";
        const bool written = *c.WriteWhy == 0;
        EXPECT_EQ(run.Status, written ? 0 : 1) << c.What;
        // A successful write must leave the reason empty.
        EXPECT_EQ(run.Text, written ? "" : c.WriteWhy) << c.What;
        EXPECT_EQ(Read(Precious), "root's own data\n") << c.What;
        EXPECT_FALSE(fs::exists(RootOnly / "made-through-a-link")) << c.What;
        struct stat status {};
        // lstat looks at the entry itself, so a dangling link counts as present. Something must be
        // there if it was planted or written; for Plant::Nothing only the write can have made it.
        ASSERT_EQ(lstat(at.c_str(), &status) == 0, c.How != Plant::Nothing || written) << c.What;
        if (written) {
            EXPECT_TRUE(S_ISREG(status.st_mode)) << c.What;
            EXPECT_EQ(status.st_uid, geteuid()) << c.What;
            EXPECT_EQ(Read(at), "<!DOCTYPE html>\n") << c.What;
        } else if (c.How != Plant::HardLink) {
            EXPECT_EQ(status.st_uid, OtherUser) << c.What << ": the planted entry is left as it was";
        }
        std::error_code ignored;
        fs::remove_all(at, ignored);
    }
}

TEST_F(SideFiles, ReadOnlyFromARegularFileWithABound)
{
    for (const Case& c : Cases) {
        const fs::path at = Reports / "Kestov_x.names";
        PlantAt(c.How, at);
        // A FIFO gets a writer that never writes: a read would wait on it.
        const ksv_support::ChildRun run = ksv_support::InChild(
            [&](std::string& why) {
                // Started inside the child, just before the read, and ended before the child
                // returns so that no sleeping process stays behind.
                const pid_t writer = c.How == Plant::Fifo ? SilentWriter(at) : -1;
                std::string text;
                const FileRead result = ReadSideFile(at.string(), 1 << 20, text, why);
                EndWriter(writer);
                return static_cast<int>(result);
            },
            20, Scratch());
        ASSERT_TRUE(run.Ended) << c.What << ": the read waited";
        const bool read = *c.ReadWhy == 0;
        // A name with nothing at it is Missing, not Refused, so a caller can tell an absent file
        // from one it was not allowed to read.
        EXPECT_EQ(run.Status, static_cast<int>(read ? FileRead::Read
                                                    : c.How == Plant::Nothing ? FileRead::Missing : FileRead::Refused))
            << c.What;
        EXPECT_EQ(run.Text, c.ReadWhy) << c.What;
        std::error_code ignored;
        fs::remove_all(at, ignored);
    }
    // One byte over the bound.
    const fs::path big = Reports / "big.names";
    std::ofstream(big, std::ios::binary) << std::string(1025, 'x');
    std::string text;
    std::string why;
    EXPECT_EQ(ReadSideFile(big.string(), 1024, text, why), FileRead::Refused);
    EXPECT_EQ(why, "larger than 1024 bytes");
    EXPECT_TRUE(text.empty());
    // The bound is inclusive: 1025 bytes pass under a limit of 1025, while a limit of 1024 refuses
    // them and leaves the text empty.
    EXPECT_EQ(ReadSideFile(big.string(), 1025, text, why), FileRead::Read);
    EXPECT_EQ(text.size(), 1025u);
}

// The inspector looks for "<report>.names" beside the report it reads.
// Planted there, a FIFO (with a writer that never writes), a link to a
// names file elsewhere, a folder or a device adds no name and holds
// nothing up.
TEST_F(SideFiles, InspectorPassesOverWhatIsPlantedAtTheNamesFile)
{
    const std::string report = (Reports / "Kestov_x.txt").string();
    std::ofstream(report, std::ios::binary) << inspect_test::SessionReport();
    const fs::path elsewhere = Root / "elsewhere.names";
    std::ofstream(elsewhere, std::ios::binary) << "Kestov thread names 1\n1234\tplanted name\n";
    for (const Case& c : Cases) {
        // The kinds left out either plant nothing or are regular files, which a read accepts.
        if (c.How == Plant::Nothing || c.How == Plant::HardLink || c.How == Plant::OtherUsersFile ||
            c.How == Plant::OwnFile) {
            continue;
        }
        const fs::path at = Reports / "Kestov_x.names";
        // Points at a well-formed names file instead of Precious, so that following the link could
        // show up as a name in the output.
        if (c.How == Plant::LinkToFile) {
            fs::create_symlink(elsewhere, at);
        } else {
            PlantAt(c.How, at);
        }
        const ksv_support::ChildRun run = ksv_support::InChild(
            [&](std::string& out) {
                const pid_t writer = c.How == Plant::Fifo ? SilentWriter(at) : -1;
                std::istringstream in;
                std::ostringstream outStream;
                std::ostringstream err;
                const int status = RunInspect({report, "--format", "json"}, in, outStream, err);
                EndWriter(writer);
                out = outStream.str();
                return status;
            },
            20, Scratch());
        ASSERT_TRUE(run.Ended) << c.What << ": the inspector waited";
        // A refused names file does not count against the report: the status is the same as for a
        // clean read.
        EXPECT_EQ(run.Status, ReadCleanly) << c.What;
        EXPECT_EQ(run.Text.find("planted name"), std::string::npos) << c.What;
        std::error_code ignored;
        fs::remove_all(at, ignored);
    }
}

}  // namespace
}  // namespace inspect
