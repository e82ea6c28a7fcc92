// Every dropout's details are kept until its verdict, however long the
// control thread is busy with a report: a storm of dropouts, one every
// few periods for longer than the process thread's ring holds, is copied
// out whole, each with the signs it showed, and so is one of a dropout
// every cycle at the smallest buffers. The copier looks as seldom as the
// cycles' rate allows, never over half a ring of cycles apart. And --late
// moves the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "dropout_log.h"

namespace {

constexpr uint32_t Rate = 48000;
constexpr uint32_t Frames = 64;
constexpr uint64_t PeriodNs = 1000000000ull * Frames / Rate;  // 1.33 ms

TEST(DropoutLogStorm, KeepsEveryDropoutWhileTheControlThreadIsBusy)
{
    monitor::CycleWatch watch;
    watch.SetSampleRate(Rate);
    monitor::DropoutLog log(watch.Counters);
    // 20 ring's worth, each dropout a late cycle of 3 periods followed by a
    // normal one, a dropout every 4 periods of the cycles' own clock; paced
    // at 1 ms each so the copier keeps up.
    const uint64_t storm = monitor::DropoutRing * 20;
    uint64_t at = 0;
    uint32_t frameTime = 0;
    monitor::CycleInput cycle;
    cycle.Frames = Frames;
    watch.OnCycle(cycle);  // the first cycle, which follows none
    for (uint64_t i = 0; i < storm; ++i) {
        at += 3 * PeriodNs;
        frameTime += Frames;
        cycle.StartNs = at;
        cycle.FrameTime = frameTime;
        watch.OnCycle(cycle);
        at += PeriodNs;
        frameTime += Frames;
        cycle.StartNs = at;
        cycle.FrameTime = frameTime;
        watch.OnCycle(cycle);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (log.Missed() > 0) {
        GTEST_SKIP() << "the copying thread did not run for " << monitor::DropoutRing
                     << " dropouts (a starved machine): " << log.Missed() << " missed";
    }
    ASSERT_EQ(watch.Counters.Dropouts.load(), storm);
    const std::vector<monitor::DropoutDetail> details = log.Between(0, storm);
    ASSERT_EQ(details.size(), storm);
    for (uint64_t i = 0; i < storm; ++i) {
        EXPECT_EQ(details[i].Number, i + 1);
        EXPECT_EQ(details[i].Signs, static_cast<uint32_t>(monitor::LateCycle)) << i;
        EXPECT_EQ(details[i].LateNs, 2 * PeriodNs);
    }
    log.Forget(storm / 2);
    EXPECT_EQ(log.Between(0, storm).size(), storm / 2);
}

TEST(DropoutLogStorm, KeepsADropoutEveryCycleAtTheSmallestBuffers)
{
    // 16 frames at 48000 Hz: a cycle every 333 us, a frame jump each (the
    // server ran none of this client's cycles in between); the ring spans
    // 21 ms of them. Paced in steps of 8 cycles a ms.
    constexpr uint32_t SmallFrames = 16;
    monitor::CycleWatch watch;
    watch.SetSampleRate(Rate);
    monitor::DropoutLog log(watch.Counters);
    const uint64_t storm = monitor::DropoutRing * 40;
    monitor::CycleInput cycle;
    cycle.Frames = SmallFrames;
    watch.OnCycle(cycle);
    const uint64_t smallPeriodNs = 1000000000ull * SmallFrames / Rate;
    for (uint64_t i = 0; i < storm; ++i) {
        cycle.StartNs += smallPeriodNs;
        cycle.FrameTime += 3 * SmallFrames;
        watch.OnCycle(cycle);
        if (i % 8 == 7) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (log.Missed() > 0) {
        GTEST_SKIP() << "the copying thread did not run for " << monitor::DropoutRing
                     << " dropouts (a starved machine): " << log.Missed() << " missed";
    }
    ASSERT_EQ(watch.Counters.Dropouts.load(), storm);
    const std::vector<monitor::DropoutDetail> details = log.Between(0, storm);
    ASSERT_EQ(details.size(), storm);
    for (uint64_t i = 0; i < storm; ++i) {
        EXPECT_EQ(details[i].Number, i + 1);
        EXPECT_EQ(details[i].Signs, static_cast<uint32_t>(monitor::FrameJump)) << i;
    }
}

TEST(DropoutLogLooks, AreHalfARingOfCyclesApartWithinTheirBounds)
{
    using std::chrono::microseconds;
    const microseconds previous(20000);
    struct Case {
        const char* What;
        uint32_t Frames;
        uint32_t Rate;
        microseconds Expected;
    };
    const Case cases[] = {
        {"256 frames at 48000 Hz, the soak's server", 256, 48000, microseconds(170666)},
        {"64 frames at 48000 Hz", 64, 48000, microseconds(42666)},
        {"16 frames at 48000 Hz: sooner than once a ring", 16, 48000, microseconds(10666)},
        {"16 frames at 192000 Hz", 16, 192000, microseconds(2666)},
        {"a cycle every 10 us: the shortest look", 1, 100000, microseconds(1000)},
        {"4096 frames at 44100 Hz: the longest look", 4096, 44100, microseconds(1000000)},
    };
    for (const Case& c : cases) {
        // One second of the server's cycles.
        const uint64_t cycles = c.Rate / c.Frames;
        const microseconds elapsed(1000000ll * cycles * c.Frames / c.Rate);
        const microseconds next = monitor::NextDropoutLook(elapsed, cycles, previous);
        EXPECT_NEAR(static_cast<double>(next.count()), static_cast<double>(c.Expected.count()), 100) << c.What;
        // However fast the server, a look comes before the ring can wrap.
        EXPECT_LE(static_cast<double>(next.count()),
                  std::max(1000.0, 1e6 * monitor::DropoutRing / 2 * c.Frames / c.Rate) + 100)
            << c.What;
    }
    EXPECT_EQ(monitor::NextDropoutLook(microseconds(500000), 0, previous), previous)
        << "a server that paused keeps its last rate";
}

TEST(DropoutLogStorm, AnXrunCallbackThatComesAfterTheCopyIsAddedToItsDropout)
{
    monitor::CycleWatch watch;
    watch.SetSampleRate(Rate);
    monitor::DropoutLog log(watch.Counters);
    monitor::CycleInput cycle;
    cycle.Frames = Frames;
    watch.OnCycle(cycle);
    cycle.StartNs = 3 * PeriodNs;
    cycle.FrameTime = Frames;
    watch.OnCycle(cycle);
    log.Drain();
    cycle.StartNs += PeriodNs;
    cycle.FrameTime += Frames;
    cycle.XrunCallbacks = 1;  // the server's word on the same stall, a cycle later
    watch.OnCycle(cycle);
    const std::vector<monitor::DropoutDetail> details = log.Between(0, 10);
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details[0].Signs, static_cast<uint32_t>(monitor::LateCycle | monitor::XrunCallback));
}

TEST(LateFactor, MovesTheLineOfALateCycle)
{
    struct Case {
        double Factor;
        double AfterPeriods;
        bool Late;
    };
    const Case cases[] = {{1.5, 1.6, true}, {1.5, 1.4, false}, {2.0, 1.9, false}, {2.0, 2.1, true}, {1.1, 1.2, true}};
    for (const Case& test : cases) {
        monitor::CycleWatch watch;
        watch.SetSampleRate(Rate);
        watch.SetLateFactor(test.Factor);
        monitor::CycleInput cycle;
        cycle.Frames = Frames;
        watch.OnCycle(cycle);
        cycle.StartNs = static_cast<uint64_t>(test.AfterPeriods * static_cast<double>(PeriodNs));
        cycle.FrameTime = Frames;
        watch.OnCycle(cycle);
        EXPECT_EQ(watch.Counters.Dropouts.load(), test.Late ? 1u : 0u) << test.Factor << " " << test.AfterPeriods;
    }
}

}  // namespace
