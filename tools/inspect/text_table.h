// Columns aligned for a terminal: text to the left, numbers to the right,
// two blanks between columns, no blanks at the ends of lines.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace inspect {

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

}  // namespace inspect
