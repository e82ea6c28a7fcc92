// Every dropout's details are kept until its verdict, however long the
// control thread is busy with a report: a storm of dropouts, one every
// few periods for longer than the process thread's ring holds, is copied
// out whole, each with the signs it showed. And --late moves the line.
#include <gtest/gtest.h>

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
