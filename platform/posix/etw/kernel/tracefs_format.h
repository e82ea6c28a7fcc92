// The layout of one tracefs event, read from its events/<system>/<name>/format
// file: its id and where each field lies in the record's data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ksv_etw {

struct TraceField {
    std::string Name;
    uint32_t Offset;
    uint32_t Size;
};

struct TraceEventFormat {
    uint16_t Id = 0;
    std::vector<TraceField> Fields;

    // The field's offset when it exists with `size` bytes, else -1.
    int OffsetOf(const char* name, uint32_t size) const;
};

// Parses one "field:<declaration>;\toffset:N;\tsize:N;..." line of a format
// file (or of events/header_page); false when it is none.
bool ParseFieldLine(const std::string& line, TraceField& field);

// Parses the text of a format file; false when it has no id.
bool ParseEventFormat(const std::string& text, TraceEventFormat& format);

// Reads `<events>/<system>/<name>/format`; false when absent or malformed.
bool ReadEventFormat(const std::string& eventsDirectory, const char* system, const char* name,
                     TraceEventFormat& format);

// The whole of a small text file (tracefs files report size 0), or empty.
// A failed open or read leaves its errno; a whole read leaves errno alone.
std::string ReadSmallFile(const std::string& path);

}  // namespace ksv_etw
