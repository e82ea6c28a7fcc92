// The writer thread's sleep between looks: doubling while it finds nothing,
// never longer than half of how long the free buffers last at the fastest
// rate seen or the floor.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/posix/etw/facility/writer_poll.h"

namespace {

using ksv_etw::LongestPoll;
using ksv_etw::ShortestPoll;
using ksv_etw::WriterPoll;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr uint32_t BufferBytes = 64 * 1024;
constexpr uint32_t Lanes = 8;

struct Look {
    int AtMs;
    uint64_t Installs;
    bool Starved = false;  // a lane was waiting for a free buffer
};

struct Case {
    const char* Name;
    double FloorBuffersPerMs;
    std::vector<Look> Looks;
    uint64_t FreeBuffers;
    std::vector<microseconds> IdleSleeps;  // the sleeps after looks that find nothing, in turn
};

TEST(EtwWriterPoll, IdleSleepIsBoundedByHowLongFreeBuffersLast)
{
    const auto ms = [](int count) { return microseconds(milliseconds(count)); };
    // The private session's credited rate: 36 - 8 = 28 buffers over two
    // sleeps of 128 ms, 28 * 65,536 / 0.256 = 7,168,000 bytes a second,
    // 7.168 / 65.536 = 0.109375 buffers a millisecond.
    constexpr double PrivateFloor = 0.109375;
    const Case cases[] = {
        // No floor, nothing written yet: the plain back-off, 4, 8 ... 128 and no further.
        {"no rate at all", 0, {{0, 0}, {4, 0}}, 2, {ms(8), ms(16), ms(32), ms(64), ms(128), ms(128)}},
        // The private session's pool kept full, 28 free buffers: they last
        // 256 ms at its credited rate, half of it the longest sleep.
        {"private pool at its credited rate", PrivateFloor, {{0, 0}, {4, 0}}, 28,
         {ms(8), ms(16), ms(32), ms(64), ms(128), ms(128)}},
        // The same pool at its minimum, 16 buffers, 8 of them free: they last
        // 8 / 0.109375 = 73.142857 ms, half of it 36,571 us.
        {"private pool at its minimum", PrivateFloor, {{0, 0}, {4, 0}}, 8,
         {ms(8), ms(16), ms(32), microseconds(36571), microseconds(36571)}},
        // A floor of a buffer a millisecond: 24 free buffers last 24 ms, half of it 12.
        {"floor before any rate", 1, {{0, 0}, {4, 0}}, 24, {ms(8), ms(12), ms(12)}},
        // 16 buffers in 16 ms, a buffer a millisecond: 16 free ones last 16 ms, half of it 8.
        {"half of how long free buffers last", 0, {{0, 0}, {16, 16}}, 16, {ms(8), ms(8), ms(8)}},
        // A rate below the floor leaves the floor in force: 32 buffers at 2 a millisecond.
        {"rate below the floor", 2, {{0, 0}, {16, 16}}, 32, {ms(8), ms(8)}},
        // A burst of 4 million markers of 56 bytes a second shows as 14
        // installs in 4 ms: 28 free buffers last 8 ms at that rate, and the
        // writer keeps looking every 4 ms, however quiet the session is later.
        {"a burst's rate learned", PrivateFloor, {{0, 0}, {4, 14}, {1004, 14}, {2004, 14}}, 28, {ms(4), ms(4), ms(4)}},
        // A burst emptied the pool, 28 buffers, some time in a sleep of
        // 128 ms and a lane waits for a buffer: the installs count as made
        // in 4 ms, 28 free buffers then last 4 ms, half of it below the shortest.
        {"a pool emptied within a long sleep", PrivateFloor, {{0, 0}, {128, 28, true}, {1128, 28}}, 28,
         {ms(4), ms(4), ms(4)}},
        // The same installs with no lane waiting: 28 buffers in 128 ms, 28
        // free ones last 128 ms, half of it 64.
        {"as many installs, no lane waiting", PrivateFloor, {{0, 0}, {128, 28}}, 28,
         {ms(8), ms(16), ms(32), ms(64), ms(64)}},
        // A lane waits at a look 2 ms after the last: counted over those 2 ms,
        // 8 buffers; 28 free ones last 7 ms, half of it below the shortest.
        {"a waiting lane soon after a look", 0, {{0, 0}, {2, 8, true}}, 28, {ms(4), ms(4)}},
        // They would last 2 ms: never below the shortest sleep.
        {"bound below the shortest", 0, {{0, 0}, {16, 16}}, 2, {ms(4), ms(4)}},
        // A slower stretch later does not lower the fastest rate seen.
        {"fastest rate kept", 0, {{0, 0}, {16, 16}, {1016, 32}}, 16, {ms(8), ms(8)}},
        // Buffers for 300 ms at a buffer a millisecond: the longest sleep stays the limit.
        {"longest still the limit", 0, {{0, 0}, {16, 16}}, 300, {ms(8), ms(16), ms(32), ms(64), ms(128), ms(128)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        WriterPoll poll(ShortestPoll, LongestPoll, c.FloorBuffersPerMs * BufferBytes * 1000);
        const auto start = WriterPoll::Clock::time_point{};
        for (const Look& look : c.Looks) {
            poll.Observe(start + milliseconds(look.AtMs), look.Installs, BufferBytes, look.Starved);
        }
        for (microseconds expected : c.IdleSleeps) {
            EXPECT_EQ(poll.AfterIdle(c.FreeBuffers * BufferBytes), expected);
        }
        EXPECT_EQ(poll.AfterWork(), milliseconds(4));
    }
}

TEST(EtwWriterPoll, CreditedRateIsThePoolLessALaneBufferOverTwoLongestSleeps)
{
    // The private session's pool at its maximum: 28 spare buffers of 64 KB
    // over 256 ms, 7,168,000 bytes a second, 128,000 markers of 56 bytes.
    EXPECT_DOUBLE_EQ(ksv_etw::SparePoolRate(36, BufferBytes, Lanes), 7168000.0);
    // A pool no larger than its lanes is credited with one buffer: 256,000 bytes a second.
    EXPECT_DOUBLE_EQ(ksv_etw::SparePoolRate(8, BufferBytes, Lanes), 256000.0);
}

TEST(EtwWriterPoll, BytesForTheLongestSleepFollowTheFastestRate)
{
    WriterPoll poll(ShortestPoll, LongestPoll, 0);
    EXPECT_EQ(poll.BytesForLongest(), 0u);
    const auto start = WriterPoll::Clock::time_point{};
    poll.Observe(start, 0, BufferBytes);
    poll.Observe(start + milliseconds(4), 8, BufferBytes);  // 128 KB a millisecond
    EXPECT_EQ(poll.BytesForLongest(), 2u * 128 * 128 * 1024);
}

}  // namespace
