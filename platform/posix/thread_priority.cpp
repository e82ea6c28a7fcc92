// Thread priorities of the calling thread, Windows levels onto Linux
// scheduling: the time-critical level is a real-time FIFO thread, the idle
// level SCHED_IDLE, the levels in between nice values of a normal thread.
#include <errno.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/posix/errno_mapping.h"
#include "platform/posix/win_system.h"

namespace {

// Below the kernel's own threaded interrupt handlers (50), above a desktop.
constexpr int RealTimePriority = 40;
// (HANDLE)-2, as Windows spells the pseudo handle of the current thread.
const HANDLE CurrentThreadPseudoHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

pid_t SelfTid()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

}  // namespace

HANDLE WINAPI GetCurrentThread(void)
{
    return CurrentThreadPseudoHandle;
}

BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority)
{
    if (hThread != CurrentThreadPseudoHandle) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    sched_param param{};
    if (nPriority == THREAD_PRIORITY_TIME_CRITICAL) {
        const int highest = sched_get_priority_max(SCHED_FIFO);
        param.sched_priority = RealTimePriority < highest ? RealTimePriority : highest;
        if (sched_setscheduler(0, SCHED_FIFO, &param) != 0) {
            return Fail(errno == EPERM ? ERROR_ACCESS_DENIED : ksv_posix::WindowsErrorFromErrno(errno));
        }
        return TRUE;
    }
    if (nPriority == THREAD_PRIORITY_IDLE) {
        if (sched_setscheduler(0, SCHED_IDLE, &param) != 0) {
            return Fail(ksv_posix::WindowsErrorFromErrno(errno));
        }
        return TRUE;
    }
    if (nPriority < THREAD_PRIORITY_LOWEST || nPriority > THREAD_PRIORITY_HIGHEST) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (sched_setscheduler(0, SCHED_OTHER, &param) != 0) {
        return Fail(ksv_posix::WindowsErrorFromErrno(errno));
    }
    // Linux nice values are per thread: 5 nice steps per Windows level.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(SelfTid()), -5 * nPriority) != 0) {
        return Fail(errno == EPERM || errno == EACCES ? ERROR_ACCESS_DENIED : ksv_posix::WindowsErrorFromErrno(errno));
    }
    return TRUE;
}

int WINAPI GetThreadPriority(HANDLE hThread)
{
    constexpr int ErrorReturn = 0x7FFFFFFF;  // THREAD_PRIORITY_ERROR_RETURN
    if (hThread != CurrentThreadPseudoHandle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return ErrorReturn;
    }
    const int policy = sched_getscheduler(0);
    if (policy == SCHED_FIFO || policy == SCHED_RR) {
        return THREAD_PRIORITY_TIME_CRITICAL;
    }
    if (policy == SCHED_IDLE) {
        return THREAD_PRIORITY_IDLE;
    }
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(SelfTid()));
    const int level = -nice / 5;
    return level < THREAD_PRIORITY_LOWEST ? THREAD_PRIORITY_LOWEST
                                          : (level > THREAD_PRIORITY_HIGHEST ? THREAD_PRIORITY_HIGHEST : level);
}
