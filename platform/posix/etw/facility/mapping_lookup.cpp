/*
 * Finds the start address of a named mapping in text laid out like /proc/self/maps, read through a
 * fixed buffer on the stack. MappingStart cuts what it reads into lines, carries an unfinished one
 * over to the next read and returns the first match. 0 means not found, or that the open or a read
 * failed.
 */
#include "platform/posix/etw/facility/mapping_lookup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix/retry_on_interrupt.h"

namespace ksv_etw {

namespace {

constexpr size_t TextBytes = 4096;

// A line's start address when its last field is `name`, else 0.
uintptr_t StartIfNamed(const char* line, size_t length, const char* name, size_t nameLength)
{
    // The blank before the name makes it match the whole field, not just its end.
    if (length <= nameLength || line[length - nameLength - 1] != ' ' ||
        std::memcmp(line + length - nameLength, name, nameLength) != 0) {
        return 0;
    }
    // Parsing stops at the dash of the range: 7f10-7f20 gives 0x7f10.
    return static_cast<uintptr_t>(std::strtoull(line, nullptr, 16));
}

}  // namespace

uintptr_t MappingStart(int fd, const char* name)
{
    char text[TextBytes + 1];
    const size_t nameLength = std::strlen(name);
    size_t held = 0;
    bool skipping = false;  // inside a line too long to hold
    for (;;) {
        const ssize_t got = ksv_posix::RetryOnInterrupt([&] { return read(fd, text + held, TextBytes - held); });
        if (got <= 0) {
            // A last line without its newline.
            return got == 0 && !skipping ? StartIfNamed(text, held, name, nameLength) : 0;
        }
        held += static_cast<size_t>(got);
        char* line = text;
        char* const end = text + held;
        for (char* stop = static_cast<char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
             stop != nullptr; stop = static_cast<char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)))) {
            // While skipping, this piece is only the tail of an overlong line.
            const uintptr_t start =
                skipping ? 0 : StartIfNamed(line, static_cast<size_t>(stop - line), name, nameLength);
            if (start != 0) {
                return start;
            }
            skipping = false;
            line = stop + 1;
        }
        held = static_cast<size_t>(end - line);
        // Emptying a full buffer also keeps the next read's size above 0; a read of 0 bytes would
        // pass for the end of the file.
        if (held == TextBytes) {
            skipping = true;
            held = 0;
        } else {
            std::memmove(text, line, held);
        }
    }
}

uintptr_t OwnMappingStart(const char* name)
{
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    const uintptr_t start = MappingStart(fd, name);
    close(fd);
    return start;
}

}  // namespace ksv_etw
