// Markers from eight threads at full speed and thread naming from 300
// threads, while another thread loops Start, Stop and Diagnose: no crash, no
// deadlock, every report well formed, and every marker accounted for.
//
// Accounting: a marking thread reads the open capture's number before and
// after each call, and marks only while one is open. The control thread
// opens the number after Start returns and closes it before Stop. A call
// that saw the same number on both sides ran wholly inside the capture and
// must be in its report or among its lost events ("counted"); a call that
// saw the number change may have run on either side of Stop ("uncertain",
// at most one per thread and capture). So for each capture:
//     counted <= markers in the report + events lost <= counted + uncertain
#include <atomic>
#include <memory>

#include "robustness_fixture.h"

namespace {

using namespace robust;

constexpr int MarkerThreads = 8;
constexpr int NamingThreads = 300;
constexpr long MaxCycles = 200000;
// A capture's private file keeps its newest 10 MB only: the markers of a
// capture that held more would be dropped from its start, and not counted
// lost. A slow machine keeps a capture open long, so each takes at most
// this many (under 3 MB).
constexpr long MaxMarkersPerCapture = 50000;

int SoakSeconds()
{
    const char* value = std::getenv("KESTOV_SOAK_SECONDS");
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : 20;
}

class Load : public HostInProcess {};

TEST_F(Load, MarkersAndNamingWhileCapturesStartStopAndDiagnose)
{
    std::atomic<long> open{0};
    std::atomic<bool> finished{false};
    std::unique_ptr<std::atomic<long>[]> counted(new std::atomic<long>[MaxCycles + 1]());
    std::unique_ptr<std::atomic<long>[]> uncertain(new std::atomic<long>[MaxCycles + 1]());
    std::atomic<int> busy[MarkerThreads] = {};

    std::vector<std::thread> markers;
    for (int t = 0; t < MarkerThreads; ++t) {
        markers.emplace_back([&, t] {
            while (!finished.load()) {
                busy[t].store(1);
                const long before = open.load();
                if (before != 0 && counted[before].load() + uncertain[before].load() < MaxMarkersPerCapture) {
                    LogDiagnosticEvent(1);
                    const long after = open.load();
                    (after == before ? counted : uncertain)[before].fetch_add(1);
                }
                busy[t].store(0);
            }
        });
    }
    std::thread naming([&] {
        for (int wave = 0; wave < NamingThreads / 30 && !finished.load(); ++wave) {
            std::vector<std::thread> threads;
            for (int i = 0; i < 30; ++i) {
                threads.emplace_back([wave, i] {
                    const std::string name = "worker " + std::to_string(wave * 30 + i);
                    SetThreadFriendlyName(name.c_str());
                });
            }
            for (std::thread& thread : threads) {
                thread.join();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    long cycles = 0;
    long failures = 0;
    long withMarkers = 0;
    long long totalCounted = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(SoakSeconds());
    CompletesInTime("the Start, Stop and Diagnose loop", [&] {
        while (std::chrono::steady_clock::now() < end && cycles < MaxCycles) {
            const long id = ++cycles;
            StartEngineDiagnostics();
            open.store(id);
            std::this_thread::sleep_for(std::chrono::microseconds(200 * (id % 5)));
            // One capture in five stops at once, whatever the markers do. The
            // others stay open until a call ran wholly inside them (for a
            // second at most): on a loaded machine the marking threads may
            // not run at all in a window of a few hundred microseconds.
            const auto markedBy = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (id % 5 != 0 && counted[id].load() == 0 && std::chrono::steady_clock::now() < markedBy) {
                std::this_thread::yield();
            }
            open.store(0);
            // Every call that read `id` has ended before the numbers are read.
            for (std::atomic<int>& flag : busy) {
                while (flag.load() != 0) {
                }
            }
            StopEngineDiagnostics();
            DiagnoseEngineAndReport();
            const std::vector<ReportSummary> reports = TakeReports();
            if (reports.size() != 1 || !reports[0].WellFormed) {
                if (++failures <= 3) {
                    ADD_FAILURE() << "capture " << id << ": " << reports.size() << " reports"
                                  << (reports.empty() ? "" : "\n" + reports[0].Text);
                }
                continue;
            }
            const long recorded = reports[0].Markers + reports[0].Lost;
            const long sure = counted[id].load();
            const long maybe = uncertain[id].load();
            withMarkers += sure > 0 ? 1 : 0;
            totalCounted += sure;
            if (!(sure <= recorded && recorded <= sure + maybe) && ++failures <= 3) {
                ADD_FAILURE() << "capture " << id << ": counted " << sure << ", uncertain " << maybe
                              << ", report " << reports[0].Markers << " + lost " << reports[0].Lost;
            }
        }
    }, SoakSeconds() + 120);
    finished.store(true);
    for (std::thread& thread : markers) {
        thread.join();
    }
    naming.join();
    EXPECT_EQ(failures, 0);
    std::printf("survived %ld Start/Stop/Diagnose cycles in %d s; %lld markers accounted for\n", cycles,
                SoakSeconds(), totalCounted);
    RecordProperty("cycles", static_cast<int>(cycles));
    ExpectCleanAfterwards("after the load");
    if (withMarkers <= cycles / 2) {
        GTEST_SKIP() << "markers ran inside only " << withMarkers << " of " << cycles
                     << " captures within a second each: the accounting was hardly exercised";
    }
}

}  // namespace
