// Sessions stopped and started while eight threads keep writing: no crash,
// and every event a writer was told is written is in its own session's
// file, none in another's. And a flush while a writer is still copying its
// record waits for it.
#include <signal.h>
#include <sys/mman.h>
#include <time.h>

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
        TraceSession session(u"Kestov Etw Stop Race", dir / ("race" + std::to_string(r) + ".etl"), settings);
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

// A writer held inside its copy: its payload lies on a page it may not
// read, and the fault handler sleeps before it lets the read go on. Any
// other fault is not ours: the handler steps aside so that it kills the
// process as it would have.
std::atomic<bool> WriterHeld{false};
std::atomic<bool> WriterReleased{false};
unsigned char* HeldPage = nullptr;
size_t PageBytes = 0;

void OnHeldRead(int, siginfo_t* info, void*)
{
    auto* address = static_cast<unsigned char*>(info->si_addr);
    if (address < HeldPage || address >= HeldPage + PageBytes) {
        signal(SIGSEGV, SIG_DFL);
        return;
    }
    WriterHeld.store(true, std::memory_order_release);
    const timespec pause = {0, 200 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    mprotect(HeldPage, PageBytes, PROT_READ | PROT_WRITE);
    WriterReleased.store(true, std::memory_order_release);
}

// Two pages with the second one unreadable, and the handler above, for as
// long as the test runs, however it ends.
struct HeldPages {
    unsigned char* Pages = nullptr;
    struct sigaction Previous = {};
    bool Installed = false;

    HeldPages()
    {
        PageBytes = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* pages = mmap(nullptr, 2 * PageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) {
            return;
        }
        Pages = static_cast<unsigned char*>(pages);
        HeldPage = Pages + PageBytes;
        WriterHeld.store(false);
        WriterReleased.store(false);
    }
    bool Hold()
    {
        struct sigaction held = {};
        held.sa_sigaction = OnHeldRead;
        held.sa_flags = SA_SIGINFO;
        sigemptyset(&held.sa_mask);
        Installed = sigaction(SIGSEGV, &held, &Previous) == 0;
        return Installed && mprotect(HeldPage, PageBytes, PROT_NONE) == 0;
    }
    ~HeldPages()
    {
        if (Installed) {
            sigaction(SIGSEGV, &Previous, nullptr);
        }
        if (Pages != nullptr) {
            munmap(Pages, 2 * PageBytes);
        }
        HeldPage = nullptr;
    }
};

TEST(EtwStopRace, FlushWaitsForAWriterStillCopyingIntoItsBuffer)
{
    TempDir dir;
    const std::string file = dir / "held.etl";
    HeldPages held;
    ASSERT_NE(held.Pages, nullptr);
    // The header ends the first page, the payload starts the second.
    auto* header = reinterpret_cast<EVENT_TRACE_HEADER*>(held.Pages + PageBytes - sizeof(EVENT_TRACE_HEADER));
    std::memset(header, 0, sizeof *header);
    header->Size = sizeof(EVENT_TRACE_HEADER) + 8;
    header->Guid = TestEventGuid;
    header->Flags = WNODE_FLAG_TRACED_GUID;
    const uint64_t number = 0x5EED;
    std::memcpy(HeldPage, &number, sizeof number);
    ASSERT_TRUE(held.Hold());
    {
        TraceSession session(u"Kestov Etw Held Writer", file);
        ASSERT_EQ(session.Status, static_cast<ULONG>(ERROR_SUCCESS));
        ASSERT_EQ(EmitNumber(session.Handle, 1), static_cast<ULONG>(ERROR_SUCCESS));
        std::thread writer([&] { EXPECT_EQ(TraceEvent(session.Handle, header), static_cast<ULONG>(ERROR_SUCCESS)); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!WriterHeld.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        const bool wasHeld = WriterHeld.load(std::memory_order_acquire);
        EXPECT_TRUE(wasHeld) << "the writer never reached its payload";
        EXPECT_EQ(session.Flush(), static_cast<ULONG>(ERROR_SUCCESS));
        // The writer was let go 200 ms after it was held; a flush that did
        // not wait for its record returns long before that.
        EXPECT_TRUE(!wasHeld || WriterReleased.load(std::memory_order_acquire))
            << "the flush returned while the writer was still in its copy";
        writer.join();
        ASSERT_EQ(session.Stop(), static_cast<ULONG>(ERROR_SUCCESS));
    }

    const ReadResult read = ReadTraces({file});
    const std::vector<ReadEvent> events = read.Numbers();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].Number(), number);
}

}  // namespace
