// Format files look like:
//   name: sched_switch
//   ID: 361
//   format:
//   	field:unsigned short common_type;	offset:0;	size:2;	signed:0;
//   	field:pid_t prev_pid;	offset:24;	size:4;	signed:1;
#include "platform/posix/etw/kernel/tracefs_format.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace ksv_etw {

namespace {

// The declared name: the last identifier before ';', after any array
// suffix ("char prev_comm[16]") is cut; "__data_loc char[] name" is "name".
std::string FieldName(const std::string& declaration)
{
    // Works backwards from the end: "char prev_comm[16];" is cut at '[' and then yields
    // "prev_comm". In "__data_loc char[] name" the brackets are not last, so nothing is cut. A ']'
    // without its '[' gives an empty name, which ParseFieldLine refuses.
    size_t end = declaration.find(';');
    if (end == std::string::npos) {
        end = declaration.size();
    }
    while (end > 0 && declaration[end - 1] == ' ') {
        --end;
    }
    if (end > 0 && declaration[end - 1] == ']') {
        const size_t open = declaration.rfind('[', end - 1);
        end = open == std::string::npos ? 0 : open;
    }
    size_t start = end;
    while (start > 0 && (std::isalnum(static_cast<unsigned char>(declaration[start - 1])) != 0 ||
                         declaration[start - 1] == '_')) {
        --start;
    }
    return declaration.substr(start, end - start);
}

// Reads the decimal number after the first occurrence of `key`. `value` is written only on
// success, that is when digits follow and the number fits 32 bits.
bool NumberAfter(const std::string& line, const char* key, uint32_t& value)
{
    const size_t at = line.find(key);
    if (at == std::string::npos) {
        return false;
    }
    const char* start = line.c_str() + at + std::strlen(key);
    char* end = nullptr;
    const unsigned long number = std::strtoul(start, &end, 10);
    if (end == start || number > 0xFFFFFFFFul) {
        return false;
    }
    value = static_cast<uint32_t>(number);
    return true;
}

}  // namespace

int TraceEventFormat::OffsetOf(const char* name, uint32_t size) const
{
    for (const TraceField& field : Fields) {
        if (field.Name == name) {
            // A field of another width counts as absent, so a caller that reads `size` bytes at
            // the offset never reads a differently sized field.
            return field.Size == size ? static_cast<int>(field.Offset) : -1;
        }
    }
    return -1;
}

bool ParseEventFormat(const std::string& text, TraceEventFormat& format)
{
    // Clears what an earlier parse left, so fields of two events never mix in a reused object.
    format = TraceEventFormat();
    bool haveId = false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        uint32_t id = 0;
        // The key must open the line. An id above 0xFFFF does not fit Id and is not taken, so
        // without another id line the parse fails.
        if (line.rfind("ID:", 0) == 0 && NumberAfter(line, "ID:", id) && id <= 0xFFFF) {
            format.Id = static_cast<uint16_t>(id);
            haveId = true;
            continue;
        }
        TraceField parsed{};
        if (ParseFieldLine(line, parsed)) {
            format.Fields.push_back(parsed);
        }
    }
    return haveId;
}

// On false, `parsed` may already hold the offset or size, so callers pass a fresh field for each
// line and use it only on true.
bool ParseFieldLine(const std::string& line, TraceField& parsed)
{
    const size_t field = line.find("field:");
    if (field == std::string::npos) {
        return false;
    }
    const size_t semicolon = line.find(';', field);
    if (semicolon == std::string::npos || !NumberAfter(line, "offset:", parsed.Offset) ||
        !NumberAfter(line, "size:", parsed.Size)) {
        return false;
    }
    // Skips the 6 characters of "field:" and keeps the semicolon, which FieldName looks for as the
    // end of the declaration.
    parsed.Name = FieldName(line.substr(field + 6, semicolon + 1 - (field + 6)));
    return !parsed.Name.empty();
}

std::string ReadSmallFile(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::string();
    }
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        // The cap is tested before the append, so the text can end up at most one chunk over 4
        // MiB. A read error ends the loop as the end of file does, and what was read so far is
        // returned.
        if (got <= 0 || text.size() > (1u << 22)) {
            break;
        }
        text.append(chunk, static_cast<size_t>(got));
    }
    close(fd);
    return text;
}

bool ReadEventFormat(const std::string& eventsDirectory, const char* system, const char* name,
                     TraceEventFormat& format)
{
    const std::string text = ReadSmallFile(eventsDirectory + "/" + system + "/" + name + "/format");
    // An empty text returns before the parse, leaving `format` as it was; a text without an id has
    // already replaced its contents.
    return !text.empty() && ParseEventFormat(text, format);
}

}  // namespace ksv_etw
