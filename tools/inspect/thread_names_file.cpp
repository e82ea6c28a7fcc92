/*
 * Writes and reads the small text file that carries thread names beside a report.
 * FormatThreadNames and ParseThreadNames are the two directions of one format and share the title
 * line and the Printable filter. AddThreadNamesFile derives the path, reads the file, parses it
 * and merges the result into the report, where names the report already has take precedence.
 */
#include "thread_names_file.h"

#include <cstdio>

#include "side_file.h"

namespace inspect {

namespace {

constexpr std::string_view Title = "Kestov thread names 1";
// Far more than a monitor writes; a larger file is not one of ours.
constexpr size_t MaxFileBytes = size_t{1} << 20;

std::string Printable(std::string_view text)
{
    std::string out;
    for (const char c : text.substr(0, ThreadNoteMaxText)) {
        out += c >= 0x20 && c < 0x7f ? c : '?';
    }
    return out;
}

bool ParseHex(std::string_view text, uint32_t& value)
{
    // Eight hex digits fill 32 bits exactly, so the sum below cannot overflow. "494d" runs through
    // 4, 73 and 1172 to 18765.
    if (text.empty() || text.size() > 8) {
        return false;
    }
    value = 0;
    for (const char c : text) {
        uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<uint32_t>(c - 'A' + 10);
        } else {
            return false;
        }
        value = value * 16 + digit;
    }
    return true;
}

}  // namespace

std::string SidePath(const std::string& reportPath, const char* extension)
{
    const std::string suffix = ".txt";
    // The strict comparison leaves a path that is just ".txt" whole, so it gives ".txt.names"
    // rather than a bare extension.
    if (reportPath.size() > suffix.size() && reportPath.compare(reportPath.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return reportPath.substr(0, reportPath.size() - suffix.size()) + extension;
    }
    return reportPath + extension;
}

std::string ThreadNamesPath(const std::string& reportPath)
{
    return SidePath(reportPath, ".names");
}

std::string FormatThreadNames(const std::vector<ThreadNote>& notes)
{
    std::string text(Title);
    text += '\n';
    for (const ThreadNote& note : notes) {
        char id[16];
        std::snprintf(id, sizeof(id), "%x", static_cast<unsigned>(note.Thread));
        text += id;
        text += '\t';
        text += Printable(note.Text);
        text += '\n';
    }
    return text;
}

std::vector<ThreadNote> ParseThreadNames(std::string_view text)
{
    std::vector<ThreadNote> notes;
    bool first = true;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Files with CRLF line ends are read too; without this the title would not match.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (first) {
            if (line != Title) {
                return notes;
            }
            first = false;
            continue;
        }
        const size_t tab = line.find('\t');
        ThreadNote note;
        // Skipped are lines without a tab, with a bad id, or with nothing after the tab.
        if (tab == std::string_view::npos || !ParseHex(line.substr(0, tab), note.Thread) || tab + 1 == line.size()) {
            continue;
        }
        note.Text = Printable(line.substr(tab + 1));
        notes.push_back(std::move(note));
    }
    return notes;
}

size_t AddThreadNamesFile(const std::string& reportPath, Report& report)
{
    // Anything but a regular file of sensible size is not one of ours: a
    // FIFO or link planted at the name is passed over, never waited on.
    std::string text;
    std::string why;
    if (ReadSideFile(ThreadNamesPath(reportPath), MaxFileBytes, text, why) != FileRead::Read) {
        return 0;
    }
    size_t added = 0;
    for (ThreadNote& note : ParseThreadNames(text)) {
        // The report's own name wins, and of two lines for the same thread the first one counts,
        // as emplace does not replace an entry.
        if (report.ThreadNames.count(note.Thread) == 0 &&
            report.ExtraThreadNames.emplace(note.Thread, std::move(note.Text)).second) {
            ++added;
        }
    }
    return added;
}

}  // namespace inspect
