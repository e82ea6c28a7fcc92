// Folding and cutting text to the width the text output keeps to.
#include <gtest/gtest.h>

#include <sstream>

#include "text_table.h"

namespace inspect {
namespace {

struct FoldCase {
    const char* Text;
    const char* Indent;
    size_t More;
    size_t Width;
    const char* Folded;
};

TEST(TextFold, FoldsAtBlanksWithinTheWidth)
{
    const FoldCase cases[] = {
        // Fits: one line.
        {"a short line", "  ", 4, 20, "  a short line\n"},
        // The third word would reach column 11: a line of its own, under
        // the continuation indent.
        {"aaaa bbbb cccc", "", 2, 10, "aaaa bbbb\n  cccc\n"},
        // Exactly the width stays on the line.
        {"aaaa bbbbb", "", 2, 10, "aaaa bbbbb\n"},
        // A word longer than a line stays whole, on a line of its own.
        {"aa bbbbbbbbbbbbbb cc", "", 0, 8, "aa\nbbbbbbbbbbbbbb\ncc\n"},
        // UTF-8: "é" takes one column, not two.
        {"caf\xc3\xa9 caf\xc3\xa9", "", 0, 9, "caf\xc3\xa9 caf\xc3\xa9\n"},
        // Nothing to write: the indent's blanks are not left at the end.
        {"", "label  ", 7, 20, "label\n"},
    };
    for (const FoldCase& c : cases) {
        std::ostringstream out;
        WriteFolded(out, c.Text, c.Indent, c.More, c.Width);
        EXPECT_EQ(out.str(), c.Folded) << c.Text;
    }
}

TEST(TextFold, ShortenedMarksTheCut)
{
    EXPECT_EQ(Shortened("storport.sys", 12), "storport.sys");
    EXPECT_EQ(Shortened("a_very_long_driver_name.sys", 10), "a_very_lo~");
    // Cut on a character, never inside one.
    EXPECT_EQ(Shortened("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 3), "\xc3\xa9\xc3\xa9~");
}

TEST(TextFold, TableFoldsItsLastTextColumn)
{
    TextTable table({TextTable::Align::Left, TextTable::Align::Left});
    table.Row({"Engine", std::string(60, 'x') + " " + std::string(50, 'y')});
    std::ostringstream out;
    table.Write(out, "  ");
    // "  Engine  " is 10 columns; the y's go on under the x's.
    EXPECT_EQ(out.str(), "  Engine  " + std::string(60, 'x') + "\n" + std::string(10, ' ') + std::string(50, 'y') + "\n");
}

}  // namespace
}  // namespace inspect
