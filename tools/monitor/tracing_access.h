// Whether this process may trace the kernel, as the library's kernel logger
// needs: root, or write access to tracefs's instances folder.
#pragma once

namespace monitor {

bool KernelTracingAllowed();

}  // namespace monitor
