// Where a named mapping of this process starts, read from the kernel's list
// of the process's mappings.
#pragma once

#include <cstdint>

namespace ksv_etw {

// The start of the first mapping whose name field is `name` (such as
// "[vvar]") in the maps text read from `fd`, or 0 when none is. Reads in
// pieces into a fixed buffer, allocating nothing whatever the number of
// mappings; a line longer than that buffer is passed over.
uintptr_t MappingStart(int fd, const char* name);

// The same for this process (/proc/self/maps); 0 where it cannot be read.
uintptr_t OwnMappingStart(const char* name);

}  // namespace ksv_etw
