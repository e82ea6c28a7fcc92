// Thread names as the report writes them: no name can end a line or close
// its entry early; printable bytes stay as the host gave them.
#include "names/report_name_form.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Form(const std::string& name)
{
    char form[ReportNameFormBytes];
    const size_t length = FormReportName(name.c_str(), form);
    EXPECT_EQ(length, std::string(form).size());
    return form;
}

TEST(ReportNameForm, ControlsAndClosingParenthesesShowByValue)
{
    struct Case {
        std::string Name;
        std::string Form;
    };
    const Case cases[] = {
        {"Mixer", "Mixer"},
        {"", ""},
        {"Mixer (L) [2] {x} \\x0a", "Mixer (L) [2] {x} \\x0a"},  // printable, as given
        {"ü\xe2\x82\xac\x85\x9b\xff", "ü\xe2\x82\xac\x85\x9b\xff"},  // bytes above 127 as given
        {"a\nb\r\nc", "a\\x0ab\\x0d\\x0ac"},
        {"\x01\t\x1b[2J\x1f\x7f", "\\x01\\x09\\x1b[2J\\x1f\\x7f"},
        {"a), tid=0bad (b", "a\\x29, tid=0bad (b"},
        {"a) ran for 5 us", "a\\x29 ran for 5 us"},
        {"a), tid", "a), tid"},          // not the whole delimiter
        {"a) ran fo", "a) ran fo"},
        {"(a)), tid=1", "(a)\\x29, tid=1"},
        {"a)", "a)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Form(c.Name), c.Form) << c.Form;
    }
}

// The stored name is at most 63 bytes: the form is of those, and a
// delimiter that the cut ends is no longer one.
TEST(ReportNameForm, OfTheFirst63BytesInTheRoomGiven)
{
    EXPECT_EQ(Form(std::string(60, 'x') + ") ran for 1 us"), std::string(60, 'x') + ") r");
    EXPECT_EQ(Form(std::string(70, '\n')), [] {
        std::string all;
        for (int i = 0; i < 63; ++i) {
            all += "\\x0a";
        }
        return all;
    }());
    EXPECT_EQ(Form(std::string(70, '\n')).size() + 1, ReportNameFormBytes);
}

}  // namespace
