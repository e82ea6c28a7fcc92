// Thread and process ids, the wall clock, critical sections and
// interlocked operations.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <ctime>
#include <future>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

// Asks the kernel directly at each call, which makes it an independent measure for
// GetCurrentThreadId, whose answer may be cached.
DWORD KernelThreadId()
{
    return static_cast<DWORD>(syscall(SYS_gettid));
}

// Days from 1970-01-01 to a civil date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day)
{
    // Counts years from March, so January and February belong to the year before and a leap day is
    // the last day of its year.
    year -= month <= 2;
    // An era is 400 years. The -399 makes the division round down for negative years: -1 gives era
    // -1, not 0.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    // March is month 0 here. The formula yields the days before a month: 0 for March, 155 / 5 = 31
    // for April, 1532 / 5 = 306 for January.
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1970-01-01 itself: year 1969, era 4, year of era 369, day of year 306, day of era 135080;
    // 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

// 1601-01-01 to 1970-01-01: 369 years with 89 leap days, 134774 days.
constexpr uint64_t FileTimeEpochOffset = 134774ull * 86400 * 10000000;

uint64_t Ticks(const FILETIME& time)
{
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined.
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Runs `body` on a thread of its own and fails, instead of hanging, when it
// does not finish: a lock that is not re-entrant deadlocks.
template <typename Body>
void WithoutDeadlock(Body body)
{
    std::packaged_task<void()> task(body);
    // Must be fetched before the task moves into the thread; afterwards `task` no longer holds the
    // shared state.
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "deadlock";
        // _Exit flushes no streams, so without this the failure message could be lost.
        std::fflush(nullptr);
        std::_Exit(1);  // the stuck thread cannot be joined
    }
    runner.join();
}

}  // namespace

TEST(ThreadIds, AreTheKernelIdsOfEachThread)
{
    const DWORD main = GetCurrentThreadId();
    EXPECT_EQ(main, KernelThreadId());
    EXPECT_EQ(GetCurrentThreadId(), main);
    DWORD other = 0;
    DWORD otherKernel = 0;
    // Plain variables are enough: the join orders the thread's writes before the reads below.
    std::thread([&] {
        other = GetCurrentThreadId();
        otherKernel = KernelThreadId();
    }).join();
    EXPECT_EQ(other, otherKernel);
    // The main thread is still alive, so the kernel can't have given its id to the other one.
    EXPECT_NE(other, main);
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
}

TEST(ThreadIds, AForkedChildHasItsOwnIds)
{
    const DWORD parentThread = GetCurrentThreadId();  // cached in this thread now
    // The child starts with a copy of this thread's memory, a cached id included. An
    // implementation that trusts the copy would report the parent's id there.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child's one thread is its main thread: its id is the process id.
        const bool ok = GetCurrentThreadId() == static_cast<DWORD>(getpid()) &&
                        GetCurrentThreadId() != parentThread &&
                        GetCurrentProcessId() == static_cast<DWORD>(getpid());
        // _exit runs no exit handlers and doesn't flush buffers copied from the parent. The
        // verdict travels in the exit status, as a GoogleTest failure recorded in the child would
        // not reach the parent.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status has a meaning only if the child ended normally and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SystemTime, FileTimeCountsFrom1601InUtc)
{
    const time_t before = time(nullptr);
    FILETIME now {};
    GetSystemTimeAsFileTime(&now);
    const time_t after = time(nullptr);
    const uint64_t ticks = Ticks(now);
    // Guards the unsigned subtraction below, which would wrap to a huge number for a time before
    // 1970.
    ASSERT_GT(ticks, FileTimeEpochOffset);
    const uint64_t seconds = (ticks - FileTimeEpochOffset) / 10000000;
    EXPECT_GE(seconds, static_cast<uint64_t>(before));
    EXPECT_LE(seconds, static_cast<uint64_t>(after));
}

TEST(SystemTime, FieldsAgreeWithTheFileTime)
{
    FILETIME first {};
    SYSTEMTIME fields {};
    FILETIME second {};
    // The two file times enclose the reading of the fields, so the order of these three calls
    // matters.
    GetSystemTimeAsFileTime(&first);
    GetSystemTime(&fields);
    GetSystemTimeAsFileTime(&second);

    // Fatal checks, because the date arithmetic below relies on a real month and day.
    ASSERT_GE(fields.wMonth, 1);
    ASSERT_LE(fields.wMonth, 12);
    ASSERT_GE(fields.wDay, 1);
    ASSERT_LE(fields.wDay, 31);
    ASSERT_LE(fields.wHour, 23);
    ASSERT_LE(fields.wMinute, 59);
    ASSERT_LE(fields.wSecond, 59);
    ASSERT_LE(fields.wMilliseconds, 999);

    // The weekday check works from this count: day 0 gives 0 + 11 = 11, and 11 % 7 = 4, Thursday.
    // 11 is 4 + 7, which keeps the sum positive for days before 1970 too.
    const int64_t days = DaysFromCivil(fields.wYear, fields.wMonth, fields.wDay);
    // 1970-01-01 was a Thursday; Sunday is 0.
    EXPECT_EQ(fields.wDayOfWeek, static_cast<WORD>((days % 7 + 11) % 7));
    const uint64_t milliseconds =
        static_cast<uint64_t>(((days * 24 + fields.wHour) * 60 + fields.wMinute) * 60 + fields.wSecond) * 1000 +
        fields.wMilliseconds;
    // A millisecond is 10000 ticks of 100 ns.
    const uint64_t fieldTicks = FileTimeEpochOffset + milliseconds * 10000;
    // The fields are cut to the millisecond, so they may lie up to 1 ms
    // before the first reading.
    EXPECT_GE(fieldTicks + 10000, Ticks(first));
    // No allowance on this side: cutting to the millisecond only moves the time back.
    EXPECT_LE(fieldTicks, Ticks(second));
}

TEST(CriticalSection, TheOwnerMayEnterAgain)
{
    CRITICAL_SECTION lock;
    InitializeCriticalSection(&lock);
    // Runs on a thread of its own, so a lock that blocks its own owner ends in a reported failure.
    // Three enters are matched by three leaves, which frees the lock before it is deleted.
    WithoutDeadlock([&] {
        EnterCriticalSection(&lock);
        EnterCriticalSection(&lock);
        EnterCriticalSection(&lock);
        LeaveCriticalSection(&lock);
        LeaveCriticalSection(&lock);
        LeaveCriticalSection(&lock);
    });
    DeleteCriticalSection(&lock);
}

TEST(CriticalSection, OthersWaitUntilTheOwnerHasLeftAsOftenAsItEntered)
{
    CRITICAL_SECTION lock;
    InitializeCriticalSection(&lock);
    std::atomic<bool> otherInside {false};
    std::atomic<bool> ownerDone {false};
    bool sawOwnerDone = false;

    EnterCriticalSection(&lock);
    EnterCriticalSection(&lock);
    std::thread other([&] {
        EnterCriticalSection(&lock);
        otherInside = true;
        // Read while holding the lock. The owner sets the flag before its last leave, so true
        // shows that this thread waited for that leave.
        sawOwnerDone = ownerDone.load();
        LeaveCriticalSection(&lock);
    });
    // Give the other thread the chance to get in wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(otherInside.load());
    LeaveCriticalSection(&lock);
    // A second chance to get in wrongly, now after one of two leaves. On a slow machine the sleeps
    // can only miss a mistake; they can't make a correct lock fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(otherInside.load()) << "got in while the owner still held it once";
    // Has to come before the last leave; otherwise the other thread could enter first and read
    // false.
    ownerDone = true;
    LeaveCriticalSection(&lock);
    other.join();
    EXPECT_TRUE(otherInside.load());
    EXPECT_TRUE(sawOwnerDone);
    DeleteCriticalSection(&lock);
}

TEST(CriticalSection, ExcludesOtherThreads)
{
    CRITICAL_SECTION lock;
    InitializeCriticalSection(&lock);
    long counter = 0;  // plain: only the lock keeps the increments whole
    constexpr int Threads = 4;
    constexpr int Rounds = 20000;
    WithoutDeadlock([&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < Threads; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < Rounds; ++i) {
                    EnterCriticalSection(&lock);
                    EnterCriticalSection(&lock);
                    // Read and write are separate steps, so two threads inside at once could both
                    // see 5 and both store 6, and the total would fall short of 80000.
                    const long seen = counter;
                    counter = seen + 1;
                    LeaveCriticalSection(&lock);
                    LeaveCriticalSection(&lock);
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    });
    EXPECT_EQ(counter, static_cast<long>(Threads) * Rounds);
    DeleteCriticalSection(&lock);
}

TEST(Interlocked, IncrementGivesEachThreadItsOwnNewValue)
{
    constexpr int Threads = 4;
    constexpr int Rounds = 25000;
    LONG volatile value = 0;
    std::vector<std::vector<LONG>> results(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        // `t` is captured by value because the loop goes on changing it. Each thread fills a
        // vector of its own, so the results need no lock.
        threads.emplace_back([&, t] {
            results[t].reserve(Rounds);
            for (int i = 0; i < Rounds; ++i) {
                results[t].push_back(InterlockedIncrement(&value));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::vector<LONG> all;
    for (const auto& part : results) {
        all.insert(all.end(), part.begin(), part.end());
    }
    // Sorted, the values handed out must be exactly 1 to 100000. A duplicate such as 1, 2, 2 fails
    // at index 2, where 3 is expected.
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), static_cast<size_t>(Threads * Rounds));
    for (size_t i = 0; i < all.size(); ++i) {
        ASSERT_EQ(all[i], static_cast<LONG>(i + 1)) << "value handed out twice or skipped";
    }
    EXPECT_EQ(value, Threads * Rounds);
}

TEST(Interlocked, IncrementWrapsAtTheTopOfLong)
{
    // Wraps in two's complement, as on Windows, where plain signed arithmetic in C++ would be
    // undefined.
    LONG volatile value = INT32_MAX;
    EXPECT_EQ(InterlockedIncrement(&value), INT32_MIN);
    EXPECT_EQ(value, INT32_MIN);
    value = -1;
    EXPECT_EQ(InterlockedIncrement(&value), 0);
}

TEST(Interlocked, CompareExchangeSwapsOnlyOnAMatchAndReturnsTheOldValue)
{
    struct Case {
        LONG Initial;
        LONG Exchange;
        LONG Comperand;
        LONG Final;
    };
    // Two rows match and swap, two don't and keep the old value. In both kinds the call returns
    // `Initial`, so a caller recognizes a swap by a result equal to the comperand.
    const Case cases[] = {
        {5, 9, 5, 9},
        {5, 9, 4, 5},
        {-7, INT32_MIN, -7, INT32_MIN},
        {0, 1, -1, 0},
    };
    for (const Case& c : cases) {
        LONG volatile value = c.Initial;
        EXPECT_EQ(InterlockedCompareExchange(&value, c.Exchange, c.Comperand), c.Initial);
        EXPECT_EQ(value, c.Final);
    }
}

TEST(Interlocked, CompareExchangeLoopsLoseNoUpdate)
{
    constexpr int Threads = 4;
    constexpr int Rounds = 20000;
    LONG volatile value = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < Rounds; ++i) {
                LONG seen = 0;  // a guess; a failed exchange returns the real value
                LONG previous;
                // With 6 stored and a guess of 0, the call returns 6 and changes nothing; the next
                // try offers 8 for 6. It repeats until no other thread got in between.
                while ((previous = InterlockedCompareExchange(&value, seen + 2, seen)) != seen) {
                    seen = previous;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // 160000: a lost update would leave it 2 short.
    EXPECT_EQ(value, 2 * Threads * Rounds);
}
