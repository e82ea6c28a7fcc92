// The mapping lookup on arbitrary maps text read from a file, as the marker
// path's set-up reads /proc/self/maps: lines of any length, no final line
// feed, NULs. A start it gives back is that of a line naming the mapping.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "fuzz_support.h"
#include "platform/posix/etw/facility/mapping_lookup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int fd = memfd_create("maps", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size) ||
        lseek(fd, 0, SEEK_SET) != 0) {
        std::abort();
    }
    const uintptr_t start = ksv_etw::MappingStart(fd, "[vvar]");
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (start != 0 && text.find(" [vvar]") == std::string_view::npos) {
        std::abort();
    }
    kestov_fuzz::Touch(&start, sizeof start);
    return 0;
}
