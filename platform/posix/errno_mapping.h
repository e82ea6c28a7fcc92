// POSIX errno values as the Windows error codes that callers of the
// stand-in APIs test for. Internal to the platform library.
#pragma once

#include "platform/posix/win_types.h"

namespace ksv_posix {

// The Windows error code for an errno value; ERROR_GEN_FAILURE for one
// that has no closer counterpart.
DWORD WindowsErrorFromErrno(int error);

// The same for a call that failed on `posixPath`, except that ENOENT becomes
// ERROR_PATH_NOT_FOUND when the folder that should hold the last component
// is missing, as Windows tells a missing folder from a missing file.
DWORD WindowsErrorForPath(int error, const char* posixPath);

}  // namespace ksv_posix
