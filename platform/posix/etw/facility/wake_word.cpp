/*
 * Sleeps and wakes on a private futex over the atomic itself: the kernel compares the word with
 * the value read earlier before it sleeps, so a Wake in between makes Wait return at once.
 */
#include "platform/posix/etw/facility/wake_word.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace ksv_etw {

namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the kernel waits on the atomic's own 32 bits");

uint32_t* KernelWord(std::atomic<uint32_t>& word)
{
    return reinterpret_cast<uint32_t*>(&word);
}

}  // namespace

void WakeWord::Wait(uint32_t seen, std::chrono::microseconds timeout)
{
    // A negative timeout becomes zero, since the kernel refuses a negative timespec.
    const auto count = timeout.count() > 0 ? timeout.count() : 0;
    const timespec relative{static_cast<time_t>(count / 1000000), static_cast<long>(count % 1000000) * 1000};
    // A relative timeout: no clock to read before the sleep.
    syscall(SYS_futex, KernelWord(Word), FUTEX_WAIT_PRIVATE, seen, &relative, nullptr, 0);
}

void WakeWord::Wake()
{
    // Moved before the wake call, so a thread about to sleep finds it changed.
    Word.fetch_add(1, std::memory_order_release);
    syscall(SYS_futex, KernelWord(Word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace ksv_etw
