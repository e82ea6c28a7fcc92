// The parts of the demo load that need nothing of the operating system.
#include "tools/demo_load.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

void LoadRunner::Start()
{
    Running.store(true);
    if (Kinds.Cpu) {
        // Half the processors: busy, yet room left for the engine.
        const unsigned processors = std::thread::hardware_concurrency();
        const unsigned spinners = processors > 2 ? processors / 2 : 1;
        for (unsigned i = 0; i < spinners; ++i) {
            Threads.emplace_back([this] { Cpu(); });
        }
    }
    if (Kinds.Disk) {
        Threads.emplace_back([this] { Disk(); });
    }
    if (Kinds.Net) {
        Threads.emplace_back([this] { Net(); });
    }
}

void LoadRunner::Stop()
{
    Running.store(false);
    for (std::thread& thread : Threads) {
        thread.join();
    }
    Threads.clear();
}

void LoadRunner::Cpu()
{
    Name("Load CPU");
    using Clock = std::chrono::steady_clock;
    while (Running.load()) {
        // 4 ms of work, 1 ms of sleep: the scheduler gets to switch.
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(4);
        volatile unsigned sum = 0;
        while (Clock::now() < until) {
            for (unsigned i = 0; i < 1000; ++i) {
                sum = sum + i;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool KernelEventsMissing(const std::string& tally)
{
    const size_t at = tally.find("There were ");
    if (at == std::string::npos) {
        return false;
    }
    long threadEvents = 0;
    long interruptEvents = 0;
    return std::sscanf(tally.c_str() + at, "There were %ld thread events, %ld ISR/DPC", &threadEvents,
                       &interruptEvents) == 2 &&
           threadEvents == 0 && interruptEvents == 0;
}
