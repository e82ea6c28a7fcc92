// Files beside a report, and reports themselves, opened as safely as the
// library opens its report: whoever may write the report folder can plant a
// link, a FIFO, a device or a file of their own at the next name, and a tool
// that a user runs as root must neither write through it, wait on it for
// good, nor read it without end.
//
// Every call says in `why` what it refused or what failed, in words for a
// message ("it is a FIFO, not a regular file", "larger than 1 MiB",
// "No such file or directory"). The operating system's part is in
// side_file_posix.cpp and side_file_windows.cpp.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

namespace inspect {

enum class FileRead {
    Read,     // `text` holds the whole file
    Missing,  // nothing at the name
    Refused,  // something at the name that is not to be read, or too large
    Failed,   // the system failed to open or read it
};

// Who chose the file: a side file the tool looks for by name beside a
// report (planted entries likely), or a file the user named.
enum class FileOrigin {
    // Not through a link at the last component; a regular file only.
    BesideReport,
    // Links followed; any file but a folder (a FIFO, /dev/stdin); a FIFO
    // that no one writes reads as empty instead of waiting for a writer.
    NamedByUser,
};

// Reads the file at `path`, at most `limit` bytes: a longer file (or a
// device without end) is Refused as larger than the limit. The open never
// waits. `text` is replaced.
FileRead ReadBoundedFile(const std::string& path, FileOrigin origin, size_t limit, std::string& text,
                         std::string& why);

// ReadBoundedFile for a file beside a report.
inline FileRead ReadSideFile(const std::string& path, size_t limit, std::string& text, std::string& why)
{
    return ReadBoundedFile(path, FileOrigin::BesideReport, limit, text, why);
}

// Reads `in` to its end, at most `limit` bytes; false with `why` when it
// holds more or fails.
bool ReadBoundedStream(std::istream& in, size_t limit, std::string& text, std::string& why);

// Writes `text` as the whole file at `path` beside a report: a new file is
// created (mode 0644 before the umask), or an existing regular file of this
// user with one link is emptied and reused. A link at the name, a FIFO, a
// device, a folder, a file of another user or with another link is refused
// and left as it was; the open never waits. A file this call created and
// could not finish writing is removed.
bool WriteSideFile(const std::string& path, std::string_view text, std::string& why);

// "1048576 bytes" style words for a limit, as the messages give it.
std::string LimitWords(size_t limit);

}  // namespace inspect
