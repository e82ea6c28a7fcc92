// A word one thread sleeps on, with a timeout, and others move to wake it.
// A condition variable costs its sleeper two system calls a wake, one of
// them on every timeout: its mutex comes back marked as contended, so the
// unlock after it calls into the kernel too. Here a sleep that times out
// is one system call and its return none, and the sleeper takes the lock
// of what it was asked only when the word moved.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace ksv_etw {

class WakeWord {
public:
    // What a later Wait compares against: read before the requests it covers.
    uint32_t Seen() const
    {
        return Word.load(std::memory_order_acquire);
    }
    // Sleeps up to `timeout` unless the word is no longer `seen`; may return
    // early for no reason.
    void Wait(uint32_t seen, std::chrono::microseconds timeout);
    // Moves the word and wakes its sleeper: after the request is made.
    void Wake();

private:
    std::atomic<uint32_t> Word{0};
};

}  // namespace ksv_etw
