/*
 * Checks the process-wide table that gives thread ids their names. Registration takes no id and
 * acts on the calling thread, so tests that need several entries start threads of their own, then
 * look the names up by id. The table is shared by all the tests, so the fixture empties it before
 * and after each one.
 */
#include "names/thread_name_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

class ThreadNameTableTest : public ::testing::Test {
protected:
    void SetUp() override { EmptyThreadNameTable(); }
    void TearDown() override { EmptyThreadNameTable(); }

    // Registers `name` on a thread of its own and returns that thread's id.
    static DWORD RegisterOnNewThread(const char* name)
    {
        // The join makes the id safe to read here and keeps `name` alive while the thread uses it.
        // Callers look the id up after the thread has ended, so an entry must outlive its thread.
        DWORD id = 0;
        std::thread([&] {
            id = GetCurrentThreadId();
            RegisterThreadName(name);
        }).join();
        return id;
    }
};

TEST_F(ThreadNameTableTest, NullNameChangesNothing)
{
    RegisterThreadName(nullptr);
    EXPECT_EQ(ThreadNameCount(), 0u);
    EXPECT_EQ(LookupThreadName(GetCurrentThreadId()), nullptr);
}

TEST_F(ThreadNameTableTest, EmptyNameIsANameNotNone)
{
    RegisterThreadName("");
    const char* name = LookupThreadName(GetCurrentThreadId());
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "");
}

TEST_F(ThreadNameTableTest, NamesAreCutToSixtyThreeBytes)
{
    const std::string exact(63, 'a');
    const std::string longer = std::string(63, 'b') + "cdef";
    const DWORD first = RegisterOnNewThread(exact.c_str());
    const DWORD second = RegisterOnNewThread(longer.c_str());
    EXPECT_EQ(std::string(LookupThreadName(first)), exact);
    EXPECT_EQ(std::string(LookupThreadName(second)), std::string(63, 'b'));
    // Entry 1 belongs to the second thread registered; its byte 63 must be the terminator after 63
    // name bytes.
    EXPECT_EQ(ThreadNames.ThreadNames[1][63], 0);
}

TEST_F(ThreadNameTableTest, RenameKeepsOneEntryAndClearsTheOldTail)
{
    RegisterThreadName("Audio Engine Thread");
    RegisterThreadName("Mixer");
    EXPECT_EQ(ThreadNameCount(), 1u);
    EXPECT_STREQ(LookupThreadName(GetCurrentThreadId()), "Mixer");
    // "Mixer" and its terminator fill bytes 0 to 5. Byte 6 held the 'E' of "Engine", so a zero
    // there shows that the rest was cleared too.
    EXPECT_EQ(ThreadNames.ThreadNames[0][6], 0);
}

TEST_F(ThreadNameTableTest, IdZeroIsSystemAndUnknownIdsHaveNoName)
{
    RegisterThreadName("Main");
    EXPECT_STREQ(LookupThreadName(0), "SYSTEM");
    EXPECT_EQ(LookupThreadName(0xFFFFFFF0u), nullptr);
}

TEST_F(ThreadNameTableTest, FullTableRefusesNewThreadsButAllowsRenames)
{
    for (int i = 0; i < 255; ++i) {
        RegisterOnNewThread(("worker " + std::to_string(i)).c_str());
    }
    RegisterThreadName("Main");  // the 256th entry
    const DWORD refused = RegisterOnNewThread("one too many");
    EXPECT_EQ(ThreadNameCount(), 256u);
    EXPECT_EQ(LookupThreadName(refused), nullptr);
    // A rename reuses the thread's own entry, so it must work even when a new thread is refused.
    RegisterThreadName("Main renamed");
    EXPECT_STREQ(LookupThreadName(GetCurrentThreadId()), "Main renamed");
    EXPECT_EQ(ThreadNameCount(), 256u);
}

TEST_F(ThreadNameTableTest, ConcurrentRegistrationsGetDistinctEntries)
{
    constexpr int threadCount = 64;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    std::vector<DWORD> ids(threadCount);
    for (int i = 0; i < threadCount; ++i) {
        // `i` is captured by value because the loop goes on changing it. `ids` already has its
        // full size, so the threads write separate elements and nothing reallocates.
        threads.emplace_back([&, i] {
            ids[i] = GetCurrentThreadId();
            // Nobody registers until all 64 threads have arrived, which makes the registrations
            // overlap and keeps the thread ids distinct.
            ++ready;
            // Yielding: 64 spinning threads on fewer processors would keep the
            // last ones from starting (minutes under ThreadSanitizer).
            while (ready.load() < threadCount) {
                std::this_thread::yield();
            }
            const std::string name = "t" + std::to_string(i);
            RegisterThreadName(name.c_str());
            // The repeat must find the entry just made; a second entry per thread would raise the
            // count from 64 to 128.
            RegisterThreadName(name.c_str());
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(ThreadNameCount(), static_cast<ULONG>(threadCount));
    for (int i = 0; i < threadCount; ++i) {
        const char* name = LookupThreadName(ids[i]);
        ASSERT_NE(name, nullptr) << i;
        EXPECT_EQ(std::string(name), "t" + std::to_string(i));
    }
}

}  // namespace
