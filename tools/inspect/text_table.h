// Columns aligned for a terminal: text to the left, numbers to the right,
// two blanks between columns, no blanks at the ends of lines, and lines of
// at most TextWidth columns: a last column of text that would go past it
// goes on over lines of its own, under its start.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace inspect {

// The width the text output keeps to.
constexpr size_t TextWidth = 100;

class TextTable {
public:
    enum class Align { Left, Right };

    explicit TextTable(std::vector<Align> columns);
    void Row(std::vector<std::string> cells);
    void Write(std::ostream& out, const std::string& indent) const;

private:
    std::vector<Align> Columns;
    std::vector<std::vector<std::string>> Rows;
};

// Characters of UTF-8 text, for its width on a terminal.
size_t DisplayWidth(const std::string& text);

// `text` folded at blanks into lines of at most `width` columns: the first
// after `indent`, the others after `more` (blanks). A word longer than a
// line stays whole.
void WriteFolded(std::ostream& out, const std::string& text, const std::string& indent, size_t more,
                 size_t width = TextWidth);

// At most `width` columns of `text`, the cut marked with "~".
std::string Shortened(const std::string& text, size_t width);

}  // namespace inspect
