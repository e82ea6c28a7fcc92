// The one retry of system calls that a signal interrupted.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "platform/posix/retry_on_interrupt.h"

namespace {

// A call that fails as scripted, then succeeds with 7.
struct Scripted {
    std::vector<int> Errors;  // errno of each failure, in order
    size_t Calls = 0;

    long operator()()
    {
        if (Calls < Errors.size()) {
            errno = Errors[Calls++];
            return -1;
        }
        ++Calls;
        return 7;
    }
};

TEST(RetryOnInterrupt, RetriesOnlyWhileInterrupted)
{
    const struct {
        const char* What;
        std::vector<int> Errors;
        long Result;
        size_t Calls;
        int Errno;  // when the result is -1
    } cases[] = {
        {"succeeds at once", {}, 7, 1, 0},
        {"interrupted twice, then succeeds", {EINTR, EINTR}, 7, 3, 0},
        {"another failure is the caller's", {EAGAIN}, -1, 1, EAGAIN},
        {"interrupted, then another failure", {EINTR, ENOENT}, -1, 2, ENOENT},
    };
    for (const auto& c : cases) {
        Scripted call{c.Errors};
        errno = 0;
        EXPECT_EQ(ksv_posix::RetryOnInterrupt([&] { return call(); }), c.Result) << c.What;
        EXPECT_EQ(call.Calls, c.Calls) << c.What;
        if (c.Result == -1) {
            EXPECT_EQ(errno, c.Errno) << c.What;
        }
    }
}

// A return of 0 (end of file, a zero-length transfer) or a short count is
// no failure, whatever errno holds from before.
TEST(RetryOnInterrupt, ReturnsEveryResultButAnInterruptedFailure)
{
    for (const long result : {0L, 1L, -2L}) {
        size_t calls = 0;
        errno = EINTR;
        EXPECT_EQ(ksv_posix::RetryOnInterrupt([&] {
                      ++calls;
                      return result;
                  }),
                  result);
        EXPECT_EQ(calls, 1u) << result;
    }
}

void NoteSignal(int) {}

// A read blocked on a pipe, hit by signals whose handler does not restart
// calls, still ends with the bytes written afterwards. Where a signal lands
// before the read blocks, the read is simply not interrupted.
TEST(RetryOnInterrupt, ABlockedReadOutlastsSignals)
{
    struct sigaction action {};
    action.sa_handler = NoteSignal;  // no SA_RESTART: the read fails with EINTR
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &before), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);

    std::atomic<bool> reading{false};
    char got = 0;
    ssize_t result = 0;
    std::thread reader([&] {
        reading.store(true);
        result = ksv_posix::RetryOnInterrupt([&] { return read(fds[0], &got, 1); });
    });
    while (!reading.load()) {
        std::this_thread::yield();
    }
    for (int i = 0; i < 20; ++i) {
        pthread_kill(reader.native_handle(), SIGUSR1);
        std::this_thread::yield();
    }
    ASSERT_EQ(write(fds[1], "k", 1), 1);
    reader.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(got, 'k');

    close(fds[0]);
    close(fds[1]);
    sigaction(SIGUSR1, &before, nullptr);
}

}  // namespace
