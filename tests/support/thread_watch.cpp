/*
 * Counts one thread's allocations and mutex locks by standing in for the C library's functions,
 * and can cut a thread off from nearly all system calls. The counters and the switch are per
 * thread, so the replacements, though used by the whole program, record just the threads that
 * called StartCounting.
 */
#include "support/thread_watch.h"

#include <dlfcn.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstddef>

namespace {
thread_local bool Counting = false;
thread_local long Allocations = 0;
thread_local long Locks = 0;
}  // namespace

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);

void* malloc(size_t size)
{
    if (Counting) {
        ++Allocations;
    }
    // Calling malloc here would re-enter this function; the __libc_ name reaches glibc's allocator
    // directly.
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    if (Counting) {
        ++Allocations;
    }
    return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size)
{
    if (Counting) {
        ++Allocations;
    }
    return __libc_realloc(block, size);
}

int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    static auto real = reinterpret_cast<int (*)(pthread_mutex_t*)>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (Counting) {
        ++Locks;
    }
    return real(mutex);
}
}

namespace ksv_watch {

void StartCounting()
{
    Allocations = 0;
    Locks = 0;
    Counting = true;
}

Counts StopCounting()
{
    Counting = false;
    Counts counts;
    counts.Allocations = Allocations;
    counts.Locks = Locks;
    return counts;
}

bool ForbidSystemCalls()
{
    // Call numbers differ between architectures, so arch is checked before nr. A matching write or
    // exit falls through to its ALLOW; a mismatch skips it, and what matches neither reaches the
    // final kill.
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
    // Without CAP_SYS_ADMIN the kernel accepts a filter only after no_new_privs is set, hence the
    // order.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace ksv_watch
