/*
 * Paces two threads against the steady clock, one for buffer edges and one for a video sync, and
 * logs a marker at each wake. Start sets Running before it creates the threads because both loops
 * test it; Stop clears it and joins them. The counters in Figures are atomic, so they can be read
 * meanwhile.
 */
#include "tools/demo_engine.h"

#include "platform/platform.h"

// The period is in whole nanoseconds, rounded down: 256 frames at a rate of 48000 give 5333333.
DemoEngine::DemoEngine(const KestovCalls& kestov, const DemoOptions& options, DemoClock::time_point begin,
                       DemoClock::time_point end)
    : Kestov(kestov),
      RealTime(options.RealTime),
      Period(1000000000LL * options.Frames / options.Rate),
      Begin(begin),
      End(end)
{
}

void DemoEngine::Start()
{
    Running.store(true);
    EngineThread = std::thread([this] { Engine(); });
    VideoThread = std::thread([this] { Video(); });
}

void DemoEngine::Stop()
{
    Running.store(false);
    if (EngineThread.joinable()) {
        EngineThread.join();
    }
    if (VideoThread.joinable()) {
        VideoThread.join();
    }
}

void DemoEngine::Engine()
{
    Kestov.Name("Audio Engine");
    Figures.RealTime.store(RealTime && SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) ? 1 : 0);
    DemoClock::time_point next = DemoClock::now() + Period;
    bool deckRunning = false;
    while (Running.load()) {
        std::this_thread::sleep_until(next);
        const DemoClock::time_point now = DemoClock::now();
        Kestov.Log(1);
        Figures.MarkerNs += std::chrono::duration_cast<std::chrono::nanoseconds>(DemoClock::now() - now).count();
        ++Figures.Buffers;
        // A buffer edge later than half a period is a dropout.
        if (now - next > Period / 2) {
            Kestov.Log(5);
            // The exchange succeeds only while the value is still -1, so later misses leave the
            // first time in place.
            long long none = -1;
            Figures.FirstMiss.compare_exchange_strong(none, (now - Begin).count());
            ++Figures.Missed;
        }
        if (!deckRunning && now - Begin >= std::chrono::seconds(1)) {
            Kestov.Log(3);
            deckRunning = true;
        }
        if (deckRunning && End - now <= std::chrono::milliseconds(500)) {
            Kestov.Log(4);
            deckRunning = false;
        }
        // Stepping from the deadline, not from the wake time, keeps lateness from adding up. With
        // a 5 ms period, an edge due at 100 but woken at 126 exceeds 105 + 20, so the next is set
        // to 131.
        next += Period;
        if (now > next + Period * 4) {
            next = now + Period;  // far behind: resynchronise
        }
    }
}

void DemoEngine::Video()
{
    Kestov.Name("Video Sync");
    const auto frame = std::chrono::microseconds(16667);
    DemoClock::time_point next = DemoClock::now() + frame;
    while (Running.load()) {
        std::this_thread::sleep_until(next);
        Kestov.Log(2);
        next += frame;
    }
}
