// Reports and side files as anyone may have made them: a terminal's control
// characters in names and paths, input without end, and a FIFO, a link, a
// folder or a device where the inspector looks for the names file. None of
// it reaches a terminal, takes all memory, or holds the inspector up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <streambuf>

#include "cli.h"
#include "support/in_child.h"
#include "support/report_text.h"
#include "scratch_folder.h"

namespace inspect {
namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool Sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif
#else
constexpr bool Sanitized = false;
#endif

struct Folder : inspect_test::ScratchFolder {
    Folder() : ScratchFolder("kestov-hostile-input-") {}
    std::string Scratch() const { return (Path / "child-output").string(); }
};

int Inspect(const std::vector<std::string>& arguments, std::istream& in, std::string& out, std::string& err)
{
    std::ostringstream outStream;
    std::ostringstream errStream;
    const int status = RunInspect(arguments, in, outStream, errStream);
    out = outStream.str();
    err = errStream.str();
    return status;
}

// Where `text` would hand a terminal a control character: a C0 control but
// the line feed, DEL, a C1 control (U+0080 to U+009F) or a byte outside
// well-formed UTF-8. npos when nowhere.
size_t FirstControl(const std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if ((byte < 0x20 && byte != '\n') || byte == 0x7F) {
                return i;
            }
            continue;
        }
        const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
        if (length == 0 || i + length > text.size() || (byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)) {
            return i;
        }
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return i;
            }
        }
        i += length - 1;
    }
    return std::string::npos;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A thread and a driver named with a window title, a screen clear, a bell,
// a CR, DEL, NUL and C1 characters (Latin-1 bytes 0x85 and 0x9b, which the
// outputs give as U+0085 and U+009B), and a report whose path holds ESC.
TEST(HostileInput, ControlCharactersInTheReportNeverReachTheTerminal)
{
    Folder folder;
    const std::string name = "Mix\x1b]0;owned\a\x1b[2J\rer\x7f\x9b\x85\x01";
    std::string report = ReplaceAll(inspect_test::SessionReport(), "(Mixer)", "(" + name + ")");
    report = ReplaceAll(report, "ndis.sys", std::string("nd\0is\x9b.sys", 10));
    // And a line out of form, so that the error stream quotes report bytes.
    const size_t edge = report.find("VEXO_BUFFER_EDGE @ time ");
    ASSERT_NE(edge, std::string::npos);
    report.insert(edge, "\x9b\x1b[2J");
    const std::string path = folder.Write("a\x1b[2J\x9b.txt", report);

    std::istringstream none;
    std::string out;
    std::string err;
    Inspect({path}, none, out, err);
    ASSERT_NE(out.find("engine thread"), std::string::npos) << out;
    EXPECT_EQ(FirstControl(out), std::string::npos) << out.substr(FirstControl(out) < out.size() ? FirstControl(out) : 0, 40);
    EXPECT_NE(out.find("Mix\\x1b]0;owned\\x07\\x1b[2J\\x0der\\x7f\\x9b\\x85\\x01"), std::string::npos) << out;
    EXPECT_NE(out.find("nd\\x00is\\x9b.sys"), std::string::npos) << out;
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(FirstControl(err), std::string::npos) << err;

    // JSON and HTML escape what they carry already, and stay as they were.
    Inspect({"--format", "json", path}, none, out, err);
    EXPECT_NE(out.find("Mix\\u001b]0;owned\\u0007\\u001b[2J\\rer\x7f\xc2\x9b\xc2\x85\\u0001"), std::string::npos) << out;
    EXPECT_EQ(FirstControl(err), std::string::npos) << err;
}

// Any bytes at all, as a binary file given by mistake holds them.
TEST(HostileInput, BinaryInputGivesTerminalSafeErrors)
{
    std::string binary;
    std::mt19937 random(29);
    for (int i = 0; i < 64 * 1024; ++i) {
        binary += static_cast<char>(random() & 0xFF);
    }
    std::istringstream in(binary);
    std::string out;
    std::string err;
    EXPECT_EQ(Inspect({"-"}, in, out, err), ReadWithProblems);
    EXPECT_EQ(FirstControl(out), std::string::npos);
    EXPECT_EQ(FirstControl(err), std::string::npos) << err;
}

// Never-ending standard input.
class Endless : public std::streambuf {
public:
    Endless() { setg(Zeros, Zeros, Zeros + sizeof Zeros); }

protected:
    int_type underflow() override
    {
        setg(Zeros, Zeros, Zeros + sizeof Zeros);
        return 0;
    }

private:
    char Zeros[1 << 16] = {};
};

// An input without end stops at the stated limit, or where the address
// space runs out first; either way with a message and exit status 2.
TEST(HostileInput, InputWithoutEndEndsWithAMessage)
{
    if (Sanitized) {
        GTEST_SKIP() << "the sanitizers reserve more address space than the limits below";
    }
    Folder folder;
    struct Case {
        const char* What;
        rlim_t AddressSpace;
        bool FromStdin;
        const char* Err;
    };
    constexpr rlim_t GiB = rlim_t{1} << 30;
    const Case cases[] = {
        {"/dev/zero, 4 GiB of address space", 4 * GiB, false, "kestov-inspect: cannot read /dev/zero: larger than 1024 MiB\n"},
        {"endless standard input", 4 * GiB, true, "kestov-inspect: cannot read standard input: larger than 1024 MiB\n"},
        {"/dev/zero, 512 MiB of address space", GiB / 2, false,
         "kestov-inspect: out of memory: the report is too large for the memory this process may use\n"},
    };
    for (const Case& c : cases) {
        const ksv_support::ChildRun run = ksv_support::InChild(
            [&](std::string& text) {
                const rlimit limit{c.AddressSpace, c.AddressSpace};
                if (setrlimit(RLIMIT_AS, &limit) != 0) {
                    return 99;
                }
                Endless endless;
                std::istream in(&endless);
                std::string out;
                const int status = Inspect({c.FromStdin ? "-" : "/dev/zero"}, in, out, text);
                return status;
            },
            240, folder.Scratch());
        ASSERT_TRUE(run.Ended) << c.What << ": still reading after 240 s";
        ASSERT_TRUE(run.Exited) << c.What << ": ended by a signal";
        EXPECT_EQ(run.Status, NothingDone) << c.What;
        EXPECT_EQ(run.Text, c.Err) << c.What;
    }
}

// A file larger than the limit is refused by its size, before it is read.
TEST(HostileInput, ReportLargerThanTheLimit)
{
    Folder folder;
    const std::string path = (folder.Path / "huge.txt").string();
    {
        std::ofstream(path, std::ios::binary) << "x";
    }
    fs::resize_file(path, (uintmax_t{1} << 30) + 1);  // sparse: no disk taken
    std::istringstream none;
    std::string out;
    std::string err;
    EXPECT_EQ(Inspect({path}, none, out, err), NothingDone);
    EXPECT_EQ(err, "kestov-inspect: cannot read " + path + ": larger than 1024 MiB\n");
}

// A FIFO named on the command line reads as a pipe does while something
// writes it, and as empty, at once, when nothing does.
TEST(HostileInput, FifoNamedByTheUser)
{
    Folder folder;
    const std::string fifo = (folder.Path / "report.fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const ksv_support::ChildRun alone = ksv_support::InChild(
        [&](std::string& text) {
            std::istringstream none;
            std::string out;
            return Inspect({fifo}, none, out, text);
        },
        20, folder.Scratch());
    ASSERT_TRUE(alone.Ended) << "waited for a writer";
    EXPECT_TRUE(alone.Exited);

    const ksv_support::ChildRun written = ksv_support::InChild(
        [&](std::string& text) {
            // A reader of our own keeps the FIFO open, so that the writer's
            // open returns at once and what it writes waits in the pipe.
            const int holder = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            const int writer = open(fifo.c_str(), O_WRONLY);
            if (holder < 0 || writer < 0) {
                return 97;
            }
            std::thread feed([&] {
                const std::string report = inspect_test::SessionReport();
                for (size_t done = 0; done < report.size();) {
                    const ssize_t n = write(writer, report.data() + done, report.size() - done);
                    if (n <= 0) {
                        break;
                    }
                    done += static_cast<size_t>(n);
                }
                close(writer);
            });
            std::istringstream none;
            std::string out;
            const int status = Inspect({fifo}, none, out, text);
            feed.join();
            close(holder);
            text += out.substr(0, out.find('\n'));
            return status;
        },
        60, folder.Scratch());
    ASSERT_TRUE(written.Ended);
    EXPECT_NE(written.Text.find("103 lines"), std::string::npos) << written.Text;
    EXPECT_EQ(written.Status, ReadCleanly) << written.Text;
}

}  // namespace
}  // namespace inspect
