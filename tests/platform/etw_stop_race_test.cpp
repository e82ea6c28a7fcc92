// Sessions stopped and started while eight threads keep writing: no crash,
// and every event a writer was told is written is in its own session's
// file, none in another's.
#include <atomic>
#include <chrono>
#include <thread>

#include "etw_test_support.h"

namespace {

using namespace etw_test;

TEST(EtwStopRace, WritersRacingStopsLandOnlyInTheirOwnSession)
{
    TempDir dir;
    constexpr int Rounds = 20;
    constexpr int Writers = 8;
    std::atomic<TRACEHANDLE> handles[Rounds] = {};
    std::atomic<uint64_t> written[Rounds] = {};
    std::atomic<uint64_t> refused[Rounds] = {};
    std::atomic<int> round{0};
    std::atomic<bool> done{false};

    std::vector<std::thread> threads;
    for (int w = 0; w < Writers; ++w) {
        threads.emplace_back([&, w] {
            uint64_t sequence = 0;
            while (!done.load(std::memory_order_acquire)) {
                const int r = round.load(std::memory_order_acquire);
                const TRACEHANDLE handle = handles[r].load(std::memory_order_acquire);
                const ULONG result = EmitNumber(handle, (static_cast<uint64_t>(w) << 40) | sequence++);
                if (result == ERROR_SUCCESS) {
                    written[r].fetch_add(1, std::memory_order_relaxed);
                } else if (result == ERROR_NOT_ENOUGH_MEMORY) {
                    refused[r].fetch_add(1, std::memory_order_relaxed);
                } else {
                    ASSERT_EQ(result, static_cast<ULONG>(ERROR_INVALID_HANDLE));
                }
            }
        });
    }
    SessionSettings settings;
    settings.BufferKB = 16;
    settings.MinimumBuffers = 8;
    settings.MaximumBuffers = 32;
    for (int r = 0; r < Rounds; ++r) {
        // Every round takes the slot the last one left, with a new generation.
        Session session(u"Kestov Etw Stop Race", dir / ("race" + std::to_string(r) + ".etl"), settings);
        ASSERT_EQ(session.Status, static_cast<ULONG>(ERROR_SUCCESS));
        handles[r].store(session.Handle, std::memory_order_release);
        round.store(r, std::memory_order_release);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(session.Stop(), static_cast<ULONG>(ERROR_SUCCESS));
    }
    done.store(true, std::memory_order_release);
    for (std::thread& thread : threads) {
        thread.join();
    }

    for (int r = 0; r < Rounds; ++r) {
        const std::string file = dir / ("race" + std::to_string(r) + ".etl");
        const ReadResult read = ReadTraces({file});
        ASSERT_EQ(read.ProcessStatus, static_cast<ULONG>(ERROR_SUCCESS)) << r;
        const std::vector<ReadEvent> events = read.Numbers();
        EXPECT_EQ(events.size(), written[r].load()) << "round " << r;
        // Each writer's events keep the order it wrote them in.
        uint64_t last[Writers];
        std::fill(std::begin(last), std::end(last), ~0ull);
        for (const ReadEvent& event : events) {
            const uint64_t number = event.Number();
            const size_t writer = static_cast<size_t>(number >> 40);
            ASSERT_LT(writer, static_cast<size_t>(Writers));
            if (last[writer] != ~0ull) {
                ASSERT_GT(number, last[writer]) << "round " << r;
            }
            last[writer] = number;
        }
        EXPECT_LE(read.Events[0].LogfileHeader().EventsLost, refused[r].load()) << "round " << r;
        std::filesystem::remove(file);
    }
}

}  // namespace
