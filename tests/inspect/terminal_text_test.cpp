// What the text output and the error stream let through to a terminal.
#include <gtest/gtest.h>

#include <sstream>

#include "terminal_text.h"

namespace inspect {
namespace {

TEST(TerminalText, ControlsShowByValueAndTheRestPasses)
{
    struct Case {
        std::string In;
        std::string Out;
    };
    const Case cases[] = {
        {"plain text, 10 %\n", "plain text, 10 %\n"},
        {"\x1b]0;title\a", "\\x1b]0;title\\x07"},
        {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
        {std::string("a\0b\rc\td\x7f", 8), "a\\x00b\\x0dc\\x09d\\x7f"},
        // C1 as UTF-8 (U+0085, U+009B, U+009F) and raw.
        {"\xc2\x85\xc2\x9b\xc2\x9f", "\\x85\\x9b\\x9f"},
        {"\x9b" "2J\x85", "\\x9b2J\\x85"},
        // Well-formed UTF-8 above the C1 range passes: U+00A0, U+00FC, U+20AC, U+1F3B5.
        {"\xc2\xa0\xc3\xbc\xe2\x82\xac\xf0\x9f\x8e\xb5", "\xc2\xa0\xc3\xbc\xe2\x82\xac\xf0\x9f\x8e\xb5"},
        // Cut short, overlong, a surrogate, beyond U+10FFFF.
        {"\xe2\x82" "x", "\\xe2\\x82x"},
        {"\xc0\xaf\xe0\x80\xaf", "\\xc0\\xaf\\xe0\\x80\\xaf"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"\xe2\x82", "\\xe2\\x82"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TerminalSafe(c.In), c.Out) << c.Out;
    }
}

// A sequence split between two writes is held, not cut; the stream ends
// with what it was given.
TEST(TerminalText, StreamHoldsASequenceSplitBetweenWrites)
{
    std::ostringstream target;
    {
        TerminalSafeStream safe(target);
        safe << "\xe2\x82";
        safe.flush();
        safe << "\xac and \xc2";
        safe << '\x9b';
        safe << std::string("\x1b", 1) << "\xc3";
    }
    EXPECT_EQ(target.str(), "\xe2\x82\xac and \\x9b\\x1b\\xc3");
}

}  // namespace
}  // namespace inspect
