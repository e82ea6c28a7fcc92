// Finding a named mapping in a process's maps text: the text is read in
// pieces, so a line may arrive split, or be longer than a piece.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/posix/etw/facility/mapping_lookup.h"

namespace {

using ksv_etw::MappingStart;

// The text in a memory file, read back through its descriptor.
uintptr_t StartIn(const std::string& text, const char* name)
{
    // The write leaves the descriptor's offset at the end of the text, so without the rewind below
    // MappingStart would read nothing.
    const int fd = memfd_create("maps", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    lseek(fd, 0, SEEK_SET);
    const uintptr_t start = MappingStart(fd, name);
    close(fd);
    return start;
}

std::string Line(const std::string& start, const std::string& name)
{
    // The end address is the same whatever the start, since the cases compare only the start.
    return start + "-7fff00004000 r--p 00000000 00:00 0                          " + name + "\n";
}

// A library line padded to `length` bytes, newline included.
std::string Filler(size_t length)
{
    // The head is 60 characters, so `length` must be at least 61 or the subtraction wraps.
    // Filler(90) gives 60 + 29 + 1 bytes.
    const std::string head = "7f0000000000-7f0000001000 r-xp 00000000 08:01 1234 /usr/lib/";
    return head + std::string(length - head.size() - 1, 'x') + "\n";
}

TEST(EtwMappingLookup, FindsTheLineWhoseNameIsGiven)
{
    struct Case {
        const char* Name;
        std::string Text;
        uintptr_t Expected;
    };
    const std::string vvar = Line("7fff00000000", "[vvar]");
    // Filler(4096 - 20) ends at byte 4076, so a 4096-byte read would take 20 bytes of the [vvar]
    // line and break off inside its end address. In the case of the overlong line, substr drops
    // the filler's newline, so " [vvar]" belongs to that same line and must not count.
    const Case cases[] = {
        {"first line", vvar + Line("7fff00004000", "[vdso]"), 0x7fff00000000},
        {"a longer name sharing the start is not it",
         Line("7ffe00000000", "[vvar_vclock]") + vvar, 0x7fff00000000},
        {"a file whose name ends in it is not it", Line("7ffd00000000", "/tmp/x[vvar]") + vvar,
         0x7fff00000000},
        {"split across two reads", Filler(4096 - 20) + vvar, 0x7fff00000000},
        {"right after a line longer than a read", Filler(9000) + vvar, 0x7fff00000000},
        {"after many lines", [] {
             // 2000 lines of 90 bytes put 180000 bytes before the match.
             std::string text;
             for (int i = 0; i < 2000; ++i) {
                 text += Filler(90);
             }
             return text;
         }() + vvar, 0x7fff00000000},
        {"last line without its newline", vvar.substr(0, vvar.size() - 1), 0x7fff00000000},
        {"absent", Line("7ffe00000000", "[vdso]"), 0},
        {"only inside a line too long to hold", Filler(5000).substr(0, 4999) + " [vvar]\n", 0},
        {"empty", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(StartIn(c.Text, "[vvar]"), c.Expected);
    }
}

TEST(EtwMappingLookup, FindsThisProcesssClockData)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    uintptr_t expected = 0;
    while (std::getline(maps, line)) {
        // The space in " [vvar]" keeps out names that merely end in it, and the size check keeps
        // the subtraction from wrapping.
        if (line.size() > 7 && line.compare(line.size() - 7, 7, " [vvar]") == 0) {
            // stoull stops at the '-', so only the start address is converted.
            expected = std::stoull(line, nullptr, 16);
            break;
        }
    }
    if (expected == 0) {
        GTEST_SKIP() << "this kernel maps no [vvar]";
    }
    EXPECT_EQ(ksv_etw::OwnMappingStart("[vvar]"), expected);
}

}  // namespace
