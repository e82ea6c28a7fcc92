// The profiler's messages read into cycles: built here with SPA's own pod
// builder in the form the server sends (a struct of one object per
// driver), with a block out of form among them.
#include <gtest/gtest.h>
#include <spa/param/profiler.h>
#include <spa/pod/builder.h>

#include <vector>

#include "pipewire_profiler.h"

using monitor::ProfilerCycle;

namespace {

// SPA_POD_Fraction takes a pointer, so the fractions need objects of their own. At 48000 Hz, 256
// frames last 5333333 ns, the period used in the times below.
spa_fraction Latency{256, 48000};
spa_fraction Rate{1, 48000};

// Writes one property into the object the caller has open. All four times hang on signal: the
// previous signal lies one period before it, the last two 40000 and 90000 ns after it. The
// follower signalled at 1000002000 thus gets 1000042000 and 1000092000, which the first test
// checks as AwakeNs and FinishNs.
void AddBlock(spa_pod_builder* b, uint32_t key, int32_t id, const char* name, int64_t signal, int32_t status)
{
    spa_pod_builder_prop(b, key, 0);
    spa_pod_builder_add_struct(b, SPA_POD_Int(id), SPA_POD_String(name), SPA_POD_Long(signal - 5333333),
                               SPA_POD_Long(signal), SPA_POD_Long(signal + 40000), SPA_POD_Long(signal + 90000),
                               SPA_POD_Int(status), SPA_POD_Fraction(&Latency));
}

// Appends one object to the struct the caller has open, so two calls make a message of two
// drivers. The builder links to the local frame until the pop, which therefore has to come before
// the return.
void AddDriver(spa_pod_builder* b, int64_t counter, int32_t xruns, int32_t driverId, int64_t clockNs)
{
    spa_pod_frame object;
    spa_pod_builder_push_object(b, &object, SPA_TYPE_OBJECT_Profiler, 0);
    spa_pod_builder_prop(b, SPA_PROFILER_info, 0);
    spa_pod_builder_add_struct(b, SPA_POD_Long(counter), SPA_POD_Float(0.1f), SPA_POD_Float(0.2f),
                               SPA_POD_Float(0.3f), SPA_POD_Int(xruns));
    spa_pod_builder_prop(b, SPA_PROFILER_clock, 0);
    // The last value is the clock plus one period: a clock of 1000000000 gives the 1005333333
    // expected as NextNs.
    spa_pod_builder_add_struct(b, SPA_POD_Int(0), SPA_POD_Int(driverId), SPA_POD_String("clock"),
                               SPA_POD_Long(clockNs), SPA_POD_Fraction(&Rate),
                               SPA_POD_Long(counter * 256), SPA_POD_Long(256), SPA_POD_Long(0), SPA_POD_Double(1.0),
                               SPA_POD_Long(clockNs + 5333333));
    AddBlock(b, SPA_PROFILER_driverBlock, driverId, "Dummy-Driver", clockNs, 3);
    AddBlock(b, SPA_PROFILER_followerBlock, 41, "player", clockNs + 1000, 3);
    // Out of form: a string where the id should be.
    spa_pod_builder_prop(b, SPA_PROFILER_followerBlock, 0);
    // Placed between two good followers: a reader that stopped here would lose "browser", and one
    // that took it would return three followers.
    spa_pod_builder_add_struct(b, SPA_POD_String("no id"), SPA_POD_Long(1));
    AddBlock(b, SPA_PROFILER_followerBlock, 42, "browser", clockNs + 2000, 2);
    spa_pod_builder_pop(b, &object);
}

TEST(PipeWireProfiler, ReadsEveryDriversCycleAndLeavesOutBlocksOutOfForm)
{
    uint8_t buffer[4096];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    spa_pod_frame outer;
    spa_pod_builder_push_struct(&b, &outer);
    AddDriver(&b, 48211, 7, 30, 1000000000);
    AddDriver(&b, 12, 0, 31, 2000000000);
    // The pod lies inside buffer and lives only as long as it does. The pop gives null if the
    // message outgrew the buffer, hence the assertion.
    const auto* pod = static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &outer));
    ASSERT_NE(pod, nullptr);

    std::vector<ProfilerCycle> cycles;
    ASSERT_EQ(monitor::ReadProfile(pod, cycles), 2u);
    const ProfilerCycle& first = cycles[0];
    EXPECT_TRUE(first.HaveInfo && first.HaveClock && first.HaveDriver);
    EXPECT_EQ(first.Counter, 48211);
    EXPECT_EQ(first.XrunCount, 7);
    EXPECT_FLOAT_EQ(first.CpuLoad[2], 0.3f);
    EXPECT_EQ(first.ClockNs, 1000000000);
    EXPECT_EQ(first.Duration, 256);
    EXPECT_EQ(first.NextNs, 1005333333);
    EXPECT_EQ(first.PeriodNs(), 5333333);
    EXPECT_EQ(first.SampleRate(), 48000u);
    EXPECT_EQ(first.Driver.Id, 30u);
    EXPECT_EQ(first.Driver.Name, "Dummy-Driver");
    EXPECT_EQ(first.Driver.SignalNs, 1000000000);
    EXPECT_EQ(first.Driver.PrevSignalNs, 1000000000 - 5333333);
    ASSERT_EQ(first.Followers.size(), 2u);
    EXPECT_EQ(first.Followers[0].Name, "player");
    EXPECT_EQ(first.Followers[1].Id, 42u);
    EXPECT_EQ(first.Followers[1].AwakeNs, 1000000000 + 2000 + 40000);
    EXPECT_EQ(first.Followers[1].FinishNs, 1000000000 + 2000 + 90000);
    EXPECT_EQ(first.Followers[1].Status, 2);
    EXPECT_EQ(cycles[1].Driver.Id, 31u);
    EXPECT_EQ(cycles[1].Counter, 12);
}

TEST(PipeWireProfiler, TakesNothingFromAPodOfAnotherKind)
{
    uint8_t buffer[256];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    spa_pod_frame outer;
    spa_pod_builder_push_struct(&b, &outer);
    // The struct itself is well formed, but its one member is an int where an object would stand.
    spa_pod_builder_int(&b, 5);
    const auto* pod = static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &outer));
    std::vector<ProfilerCycle> cycles;
    EXPECT_EQ(monitor::ReadProfile(pod, cycles), 0u);
    EXPECT_EQ(monitor::ReadProfile(nullptr, cycles), 0u);
    EXPECT_TRUE(cycles.empty());
}

}  // namespace
