// The report stream over a file that refuses writes for a while (a disk that
// fills and frees up again, here a file size limit lowered and raised): what
// reaches the file is the report up to the first refusal and nothing after.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "analysis/report_stream.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Lowers the file size limit for as long as it lives; a write past it fails
// (EFBIG, its signal ignored) as one on a full disk does.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &Saved);
        OldSignal = signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = Saved;
        lowered.rlim_cur = bytes;
        Set = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &Saved);
        signal(SIGXFSZ, OldSignal);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool Set = false;

private:
    rlimit Saved{};
    void (*OldSignal)(int) = SIG_DFL;
};

std::string Block(int block)
{
    std::string text;
    for (int i = block * 100; i < block * 100 + 100; ++i) {
        text += "line " + std::to_string(i) + "\r\n";
    }
    return text;
}

void WriteBlock(ReportStream& report, int block)
{
    for (int i = block * 100; i < block * 100 + 100; ++i) {
        report.WriteText("line ");
        report.WriteAsInt32(static_cast<uint32_t>(i));
        report.LineEnd();
    }
}

TEST(ReportStreamOnAFullDisk, KeepsTheReportUpToTheFirstRefusalAndNothingAfter)
{
    const struct {
        const char* Name;
        int FirstRefused;  // the block whose flush finds the disk full
        int FreedAfter;    // the last block refused; the disk has room again after it
    } cases[] = {
        {"full for one flush, then free again", 2, 2},
        {"full for a while, then free again", 1, 4},
        {"full from the first flush on, then free again", 0, 0},
    };
    const std::string folder = ksv_support::MakeTempFolder("kestov-report-full");
    ASSERT_FALSE(folder.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const fs::path path = fs::path(folder) / "report.txt";
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        setvbuf(file, nullptr, _IONBF, 0);
        std::string expected;
        bool everyFlushWent = true;
        {
            ReportStream report(file);
            // Flushed after each block, as the report is after each marker.
            for (int block = 0; block < 8; ++block) {
                WriteBlock(report, block);
                if (block >= c.FirstRefused && block <= c.FreedAfter) {
                    FileSizeLimit full(static_cast<rlim_t>(expected.size()));
                    ASSERT_TRUE(full.Set);
                    everyFlushWent = report.Flush() && everyFlushWent;
                } else {
                    everyFlushWent = report.Flush() && everyFlushWent;
                    if (block < c.FirstRefused) {
                        expected += Block(block);
                    }
                }
            }
            EXPECT_FALSE(report.Close());
        }
        EXPECT_FALSE(everyFlushWent);
        std::ifstream in(path, std::ios::binary);
        const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(written, expected);
    }
    fs::remove_all(folder);
}

}  // namespace
