// A culprit for tests against a real kernel and a real audio server: a
// thread of the test's own, named, pinned to one processor at a SCHED_FIFO
// priority, that holds that processor for a set time each time it is asked.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace ksv_support {

class CulpritThread {
public:
    // False when the thread could not be pinned or given its priority.
    bool Start(const char* name, int processor, int priority, std::chrono::nanoseconds hold,
               std::chrono::milliseconds idleLook)
    {
        Thread = std::thread([this, name, processor, priority, hold, idleLook] {
            pthread_setname_np(pthread_self(), name);
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(processor, &one);
            sched_param param{};
            param.sched_priority = priority;
            const bool ready = sched_setaffinity(0, sizeof one, &one) == 0 &&
                               pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
            Tid.store(static_cast<int>(syscall(SYS_gettid)));
            State.store(ready ? 1 : 2);
            int done = 0;
            while (!Stop.load()) {
                if (Requests.load() > done) {
                    ++done;
                    const auto until = std::chrono::steady_clock::now() + hold;
                    while (std::chrono::steady_clock::now() < until) {
                    }
                } else {
                    std::this_thread::sleep_for(idleLook);
                }
            }
        });
        while (State.load() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return State.load() == 1;
    }
    // Holds the processor once, as soon as the thread looks.
    void Hold() { Requests.fetch_add(1); }
    ~CulpritThread()
    {
        Stop.store(true);
        if (Thread.joinable()) {
            Thread.join();
        }
    }
    std::atomic<int> Tid{0};

private:
    std::thread Thread;
    std::atomic<int> State{0};
    std::atomic<int> Requests{0};
    std::atomic<bool> Stop{false};
};

}  // namespace ksv_support
