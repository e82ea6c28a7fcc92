#include "text_table.h"

#include <algorithm>

namespace inspect {

size_t DisplayWidth(const std::string& text)
{
    size_t width = 0;
    for (const char c : text) {
        // Continuation bytes take no column of their own.
        width += (static_cast<unsigned char>(c) & 0xC0) == 0x80 ? 0 : 1;
    }
    return width;
}

TextTable::TextTable(std::vector<Align> columns) : Columns(std::move(columns)) {}

void TextTable::Row(std::vector<std::string> cells)
{
    cells.resize(Columns.size());
    Rows.push_back(std::move(cells));
}

void TextTable::Write(std::ostream& out, const std::string& indent) const
{
    std::vector<size_t> widths(Columns.size(), 0);
    for (const auto& row : Rows) {
        for (size_t c = 0; c < row.size(); ++c) {
            widths[c] = std::max(widths[c], DisplayWidth(row[c]));
        }
    }
    for (const auto& row : Rows) {
        std::string line = indent;
        for (size_t c = 0; c < row.size(); ++c) {
            const std::string padding(widths[c] - DisplayWidth(row[c]), ' ');
            if (c > 0) {
                line += "  ";
            }
            line += Columns[c] == Align::Right ? padding + row[c] : row[c] + padding;
        }
        line.erase(line.find_last_not_of(' ') + 1);
        out << line << '\n';
    }
}

}  // namespace inspect
