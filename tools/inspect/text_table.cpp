/*
 * Lays out cells as aligned columns in two passes: rows are gathered first, then Write measures
 * the widest cell of each column and prints the rows against those widths. Widths count UTF-8
 * characters rather than bytes, through DisplayWidth, which the folding and the shortening use
 * too. A last column aligned left goes through WriteFolded, so that a long text continues under
 * its own start.
 */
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

void WriteFolded(std::ostream& out, const std::string& text, const std::string& indent, size_t more, size_t width)
{
    std::string line = indent;
    size_t lineWidth = DisplayWidth(indent);
    bool empty = true;  // no word on the line yet
    const auto flush = [&out](std::string& done) {
        // On a line of blanks find_last_not_of gives npos, and npos + 1 is 0, so everything is
        // erased and an empty line is written.
        done.erase(done.find_last_not_of(' ') + 1);
        out << done << '\n';
    };
    size_t at = 0;
    while (at < text.size()) {
        const size_t blank = text.find(' ', at);
        const size_t end = blank == std::string::npos ? text.size() : blank;
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        // Two blanks in a row give an empty word; skipping it folds runs of blanks into one.
        if (word.empty()) {
            continue;
        }
        const size_t wordWidth = DisplayWidth(word);
        // The first word on a line goes out even when it is too wide, since breaking before it
        // would gain nothing.
        if (!empty && lineWidth + 1 + wordWidth > width) {
            flush(line);
            line = std::string(more, ' ');
            lineWidth = more;
            empty = true;
        }
        if (!empty) {
            line += ' ';
            ++lineWidth;
        }
        line += word;
        lineWidth += wordWidth;
        empty = false;
    }
    flush(line);
}

std::string Shortened(const std::string& text, size_t width)
{
    // A width of 0 means no limit.
    if (width == 0 || DisplayWidth(text) <= width) {
        return text;
    }
    std::string kept;
    size_t kept_width = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool starts = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        // One column is kept for the mark: at width 5, "abcdefg" gives "abcd~". Stopping at a
        // leading byte keeps a character's bytes together.
        if (starts && kept_width + 1 == width) {
            break;
        }
        kept += text[i];
        kept_width += starts ? 1 : 0;
    }
    return kept + "~";
}

TextTable::TextTable(std::vector<Align> columns) : Columns(std::move(columns)) {}

void TextTable::Row(std::vector<std::string> cells)
{
    // Missing cells become empty and surplus ones are dropped, so that Write can index Columns and
    // the widths by cell.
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
        for (size_t c = 0; c + 1 < row.size(); ++c) {
            const std::string padding(widths[c] - DisplayWidth(row[c]), ' ');
            line += Columns[c] == Align::Right ? padding + row[c] : row[c] + padding;
            line += "  ";
        }
        const size_t last = row.size() - 1;
        if (Columns[last] == Align::Left) {
            const size_t start = DisplayWidth(line);
            WriteFolded(out, row[last], line, start);
            continue;
        }
        line += std::string(widths[last] - DisplayWidth(row[last]), ' ') + row[last];
        out << line << '\n';
    }
}

}  // namespace inspect
