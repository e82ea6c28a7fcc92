// The parts of the side-file helpers that need no operating system.
#include "side_file.h"

#include <istream>
#include <vector>

namespace inspect {

std::string LimitWords(size_t limit)
{
    constexpr size_t MiB = size_t{1} << 20;
    // Only whole multiples are given in MiB, so the words stay exact: 2097152 gives "2 MiB",
    // 1500000 gives "1500000 bytes".
    if (limit >= MiB && limit % MiB == 0) {
        return std::to_string(limit / MiB) + " MiB";
    }
    return std::to_string(limit) + " bytes";
}

bool ReadBoundedStream(std::istream& in, size_t limit, std::string& text, std::string& why)
{
    text.clear();
    std::vector<char> chunk(size_t{1} << 16);
    for (;;) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto got = static_cast<size_t>(in.gcount());
        // The text held never exceeds the limit, so this subtraction cannot wrap, as adding to the
        // size could.
        if (got > limit - text.size()) {
            text.clear();
            why = "larger than " + LimitWords(limit);
            return false;
        }
        text.append(chunk.data(), got);
        // The last, short read fails the stream yet still delivers bytes, so they are appended
        // before this test.
        if (!in) {
            break;
        }
    }
    if (in.bad()) {
        why = "the input could not be read";
        return false;
    }
    return true;
}

}  // namespace inspect
