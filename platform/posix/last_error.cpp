// The calling thread's last error, as each Windows thread has one.
#include "platform/posix/posix_platform.h"

namespace {
thread_local DWORD LastError = ERROR_SUCCESS;
}

DWORD WINAPI GetLastError(void)
{
    return LastError;
}

void WINAPI SetLastError(DWORD dwErrCode)
{
    LastError = dwErrCode;
}
