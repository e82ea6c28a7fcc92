// Thread and process ids and the wall clock.
#include "platform/posix/posix_platform.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>
#include <mutex>

namespace {

// The kernel id of the calling thread, asked for once per thread: the engine
// thread stamps every marker with it.
thread_local DWORD CachedThreadId = 0;

// The one thread of a forked child is a new kernel thread; its copy of the
// parent's cached id would be wrong.
void ForgetThreadIdInChild()
{
    CachedThreadId = 0;
}

std::once_flag ForkHandlerRegistered;

// Seconds from 1601-01-01 to 1970-01-01, both UTC.
constexpr ULONGLONG EpochDifferenceSeconds = 11644473600ull;

timespec RealTime()
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

}  // namespace

DWORD WINAPI GetCurrentThreadId(void)
{
    if (CachedThreadId == 0) {
        std::call_once(ForkHandlerRegistered, [] { pthread_atfork(nullptr, nullptr, ForgetThreadIdInChild); });
        CachedThreadId = static_cast<DWORD>(syscall(SYS_gettid));
    }
    return CachedThreadId;
}

DWORD WINAPI GetCurrentProcessId(void)
{
    return static_cast<DWORD>(getpid());
}

void WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime)
{
    const timespec now = RealTime();
    tm parts {};
    gmtime_r(&now.tv_sec, &parts);
    lpSystemTime->wYear = static_cast<WORD>(parts.tm_year + 1900);
    lpSystemTime->wMonth = static_cast<WORD>(parts.tm_mon + 1);
    lpSystemTime->wDayOfWeek = static_cast<WORD>(parts.tm_wday);
    lpSystemTime->wDay = static_cast<WORD>(parts.tm_mday);
    lpSystemTime->wHour = static_cast<WORD>(parts.tm_hour);
    lpSystemTime->wMinute = static_cast<WORD>(parts.tm_min);
    lpSystemTime->wSecond = static_cast<WORD>(parts.tm_sec);
    lpSystemTime->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime)
{
    const timespec now = RealTime();
    const ULONGLONG ticks = (static_cast<ULONGLONG>(now.tv_sec) + EpochDifferenceSeconds) * 10000000ull +
                            static_cast<ULONGLONG>(now.tv_nsec) / 100;
    lpSystemTimeAsFileTime->dwLowDateTime = static_cast<DWORD>(ticks);
    lpSystemTimeAsFileTime->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}
