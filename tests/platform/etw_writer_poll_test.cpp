// The writer thread's sleep between looks: doubling while it finds nothing,
// never longer than half of how long the free buffers last at the fastest
// rate seen or the floor.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/posix/etw/facility/writer_poll.h"

namespace {

using ksv_etw::WriterPoll;
using std::chrono::milliseconds;

constexpr uint32_t BufferBytes = 64 * 1024;

struct Look {
    int AtMs;
    uint64_t Installs;
};

struct Case {
    const char* Name;
    double FloorBuffersPerMs;
    std::vector<Look> Looks;
    uint64_t FreeBuffers;
    std::vector<int> IdleSleepsMs;  // the sleeps after looks that find nothing, in turn
};

TEST(EtwWriterPoll, IdleSleepIsBoundedByHowLongFreeBuffersLast)
{
    const Case cases[] = {
        // No floor, nothing written yet: the plain back-off, 4, 8, 16 and no further.
        {"no rate at all", 0, {{0, 0}, {4, 0}}, 2, {8, 16, 16}},
        // A floor of a buffer a millisecond: 24 free buffers last 24 ms, half of it 12.
        {"floor before any rate", 1, {{0, 0}, {4, 0}}, 24, {8, 12, 12}},
        // 16 buffers in 16 ms, a buffer a millisecond: 16 free ones last 16 ms, half of it 8.
        {"half of how long free buffers last", 0, {{0, 0}, {16, 16}}, 16, {8, 8, 8}},
        // A rate below the floor leaves the floor in force: 32 buffers at 2 a millisecond.
        {"rate below the floor", 2, {{0, 0}, {16, 16}}, 32, {8, 8}},
        // They would last 2 ms: never below the shortest sleep.
        {"bound below the shortest", 0, {{0, 0}, {16, 16}}, 2, {4, 4}},
        // A slower stretch later does not lower the fastest rate seen.
        {"fastest rate kept", 0, {{0, 0}, {16, 16}, {1016, 32}}, 16, {8, 8}},
        // Buffers for 40 ms: the longest sleep stays the limit.
        {"longest still the limit", 0, {{0, 0}, {16, 16}}, 40, {8, 16, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        WriterPoll poll(milliseconds(4), milliseconds(16), c.FloorBuffersPerMs * BufferBytes * 1000);
        const auto start = WriterPoll::Clock::time_point{};
        for (const Look& look : c.Looks) {
            poll.Observe(start + milliseconds(look.AtMs), look.Installs, BufferBytes);
        }
        for (int expected : c.IdleSleepsMs) {
            EXPECT_EQ(poll.AfterIdle(c.FreeBuffers * BufferBytes), milliseconds(expected));
        }
        EXPECT_EQ(poll.AfterWork(), milliseconds(4));
    }
}

TEST(EtwWriterPoll, BytesForTheLongestSleepFollowTheFastestRate)
{
    WriterPoll poll(milliseconds(4), milliseconds(16), 0);
    EXPECT_EQ(poll.BytesForLongest(), 0u);
    const auto start = WriterPoll::Clock::time_point{};
    poll.Observe(start, 0, BufferBytes);
    poll.Observe(start + milliseconds(4), 8, BufferBytes);  // 128 KB a millisecond
    EXPECT_EQ(poll.BytesForLongest(), 2u * 16 * 128 * 1024);
}

}  // namespace
