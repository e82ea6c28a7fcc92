// The process callback's arithmetic: which cycles are dropouts, by which
// sign, counted once; and the deck marks from the transport.
#include <gtest/gtest.h>

#include <vector>

#include "cycle_watch.h"

namespace {

using monitor::CycleInput;
using monitor::CycleMarks;
using monitor::CycleWatch;

constexpr uint32_t Rate = 48000;
constexpr uint32_t Frames = 256;
constexpr double PeriodNs = 1e9 * Frames / Rate;  // 5.33 ms

// One cycle as the server would present it. AtPeriods is a position on the clock, not a distance
// from the step before: 1 followed by 2.6 is a gap of 1.6 periods.
struct Step {
    double AtPeriods;       // start of the cycle
    uint32_t FrameTime;     // the server's frame time
    // A running total, not the number since the last cycle: 3 followed by 3 means that nothing new
    // was reported.
    uint32_t XrunCallbacks; // made by the server so far
};

// A run of cycles and what the watch should make of it. Dropouts and EngineErrors are separate,
// because one dropout may mark several cycles; FirstSigns is 0 where no dropout is expected, and
// it is compared then too.
struct DropoutCase {
    const char* Name;
    std::vector<Step> Steps;
    uint64_t Dropouts;
    uint32_t FirstSigns;            // of the first dropout
    std::vector<int> EngineErrors;  // the steps that mark one
};

constexpr uint32_t B = Frames;

// With the last frame time at B, the next buffer is due at 2B. 3B, one buffer skipped, is still no
// jump, while 4B + 1 is one. In the case of a callback just after a late cycle, steps 2, 3 and 4
// all mark an error, yet they make one dropout that carries both signs.
const DropoutCase Cases[] = {
    {"steady cycles", {{0, 0, 0}, {1, B, 0}, {2, 2 * B, 0}, {3, 3 * B, 0}}, 0, 0, {}},
    {"1.4 periods is jitter", {{0, 0, 0}, {1.4, B, 0}, {2.4, 2 * B, 0}}, 0, 0, {}},
    {"1.6 periods is a late cycle", {{0, 0, 0}, {1, B, 0}, {2.6, 2 * B, 0}}, 1, monitor::LateCycle, {2}},
    {"frame time past the next buffer by more than one", {{0, 0, 0}, {1, B, 0}, {2, 4 * B + 1, 0}}, 1,
     monitor::FrameJump, {2}},
    {"one buffer skipped is no frame jump", {{0, 0, 0}, {1, B, 0}, {2, 3 * B, 0}}, 0, 0, {}},
    {"late with a frame jump: one dropout", {{0, 0, 0}, {1, B, 0}, {4, 5 * B, 0}}, 1,
     monitor::LateCycle | monitor::FrameJump, {2}},
    {"an xrun callback alone", {{0, 0, 0}, {1, B, 0}, {2, 2 * B, 1}}, 1, monitor::XrunCallback, {2}},
    {"several xrun callbacks between two cycles: one", {{0, 0, 0}, {1, B, 3}, {2, 2 * B, 3}}, 1,
     monitor::XrunCallback, {1}},
    {"an xrun callback just after the late cycle belongs to it",
     {{0, 0, 0}, {1, B, 0}, {3, 2 * B, 0}, {4, 3 * B, 1}, {5, 4 * B, 2}}, 1,
     monitor::LateCycle | monitor::XrunCallback, {2, 3, 4}},
    {"an xrun callback long after is another dropout",
     {{0, 0, 0}, {1, B, 0}, {3, 2 * B, 0}, {4, 3 * B, 0}, {20, 19 * B, 1}}, 2, monitor::LateCycle, {2, 4}},
    {"frame time stepping back (a restarted server) is no dropout", {{0, 5000, 0}, {1, 5000 + B, 0}, {2, 17, 0}}, 0,
     0, {}},
    {"frame time wrapping around 2^32 is no dropout",
     {{0, 0xFFFFFF00u, 0}, {1, 0xFFFFFF00u + B, 0}, {2, 0xFFFFFF00u + 2 * B, 0}}, 0, 0, {}},
};

class DropoutSigns : public ::testing::TestWithParam<DropoutCase> {};

TEST_P(DropoutSigns, AreCountedOncePerDropout)
{
    const DropoutCase& test = GetParam();
    CycleWatch watch;
    watch.SetSampleRate(Rate);
    std::vector<int> errors;
    for (size_t i = 0; i < test.Steps.size(); ++i) {
        CycleInput cycle;
        // Times start at one second, so that even the step at 0 periods has a start other than
        // zero.
        cycle.StartNs = 1000000000ull + static_cast<uint64_t>(test.Steps[i].AtPeriods * PeriodNs);
        cycle.FrameTime = test.Steps[i].FrameTime;
        cycle.Frames = Frames;
        cycle.XrunCallbacks = test.Steps[i].XrunCallbacks;
        // Each cycle goes through the watch once and in order, since its verdict depends on the
        // cycles before it.
        if (watch.OnCycle(cycle).EngineError) {
            errors.push_back(static_cast<int>(i));
        }
    }
    EXPECT_EQ(watch.Counters.Cycles.load(), test.Steps.size());
    EXPECT_EQ(watch.Counters.Dropouts.load(), test.Dropouts);
    // Index 0 is the first dropout. In the case with a callback long after, this shows that the
    // callback was not added to the earlier dropout's signs.
    EXPECT_EQ(watch.SignsOf(0), test.FirstSigns);
    EXPECT_EQ(errors, test.EngineErrors);
    if (test.Dropouts > 0) {
        const auto& first = watch.Counters.Recent[0];
        EXPECT_GT(first.AtNs.load(), 0u);
        if ((test.FirstSigns & monitor::LateCycle) != 0) {
            // Lateness is what exceeds one period. The smallest late gap in the table is 1.6
            // periods, so 0.6 of one, about 3.2 ms, against a bound of 2.67 ms.
            EXPECT_GT(first.LateNs.load(), static_cast<uint64_t>(PeriodNs / 2));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cycles, DropoutSigns, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<DropoutCase>& param) {
                             std::string name;
                             for (const char* c = param.param.Name; *c != 0; ++c) {
                                 // Turns "1.4 periods is jitter" into "1_4_periods_is_jitter", as
                                 // test names allow no spaces or dots; names must stay distinct
                                 // afterwards.
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });

TEST(DeckMarks, FollowTheTransport)
{
    CycleWatch watch;
    watch.SetSampleRate(Rate);
    // A transport already rolling in the first cycle counts as a start. After that only a change
    // marks: true to false at index 2 is a stop, false to true at index 4 a start, and the
    // repeated values between them mark nothing.
    const bool rolling[] = {true, true, false, false, true};
    std::vector<std::pair<bool, bool>> marks;
    for (int i = 0; i < 5; ++i) {
        CycleInput cycle;
        cycle.StartNs = 1000000000ull + static_cast<uint64_t>(i * PeriodNs);
        cycle.FrameTime = static_cast<uint32_t>(i) * Frames;
        cycle.Frames = Frames;
        cycle.Rolling = rolling[i];
        const CycleMarks mark = watch.OnCycle(cycle);
        marks.emplace_back(mark.DeckStart, mark.DeckStop);
    }
    const std::vector<std::pair<bool, bool>> expected{{true, false}, {false, false}, {false, true}, {false, false},
                                                      {true, false}};
    EXPECT_EQ(marks, expected);
}

TEST(DeckMarks, AStoppedTransportAtTheStartMarksNothing)
{
    CycleWatch watch;
    watch.SetSampleRate(Rate);
    // Rolling is not set, so the test rests on its default meaning a stopped transport.
    CycleInput cycle;
    cycle.StartNs = 1000000000ull;
    cycle.Frames = Frames;
    const CycleMarks mark = watch.OnCycle(cycle);
    EXPECT_FALSE(mark.DeckStart);
    EXPECT_FALSE(mark.DeckStop);
}

}  // namespace
