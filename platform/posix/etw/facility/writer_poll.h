// How long a session's writer thread sleeps between looks when nothing
// wakes it. An event cannot wake it (that would cost the writing thread a
// system call), so after a quiet stretch a burst of events waits for the
// next look with only the free buffers to fill. The sleep doubles after
// each look that found nothing, up to the longest, but never past half of
// how long the free buffers last at the fastest rate the session has shown,
// or at a floor rate given for the session before it shows one: a burst as
// fast as those then finds room until the writer looks, with as long again
// to spare for a look the scheduler runs late. A faster one may not.
//
// The longest sleep sets what a quiet session costs (each look is a wake,
// 40 to 60 us of CPU on a virtual machine whatever it finds) against the
// rate it is credited with before it shows one: its pool is fixed by its
// caller, so the longer the sleep, the lower that rate.
#pragma once

#include <chrono>
#include <cstdint>

namespace ksv_etw {

// The sleep after a look that found work: a look this soon tells a burst
// under way from the trickle before it, which a single look cannot.
constexpr std::chrono::microseconds ShortestPoll = std::chrono::milliseconds(4);
// The longest sleep of a writer that nothing wakes: about 8 looks a second
// while quiet, and for the private session's pool (36 buffers of 64 KB) a
// credited rate of about 128,000 markers a second, several times an
// engine's buffer edges.
constexpr std::chrono::microseconds LongestPoll = std::chrono::milliseconds(128);
// A feeder wakes the thread whenever it sealed a buffer: its own looks are
// only a backstop.
constexpr std::chrono::microseconds LongestPollWithFeeder = std::chrono::milliseconds(1000);

// The rate, in bytes a second, a session is credited with before it shows
// one: the rate at which its whole pool, less a current buffer a lane,
// lasts two longest sleeps. Kept at its maximum while quiet, the pool then
// lets the writer sleep the longest; a burst up to this rate finds room.
double SparePoolRate(uint32_t maximumBuffers, uint32_t bufferBytes, uint32_t lanes);

class WriterPoll {
public:
    using Clock = std::chrono::steady_clock;
    using Interval = std::chrono::microseconds;

    WriterPoll(Interval shortest, Interval longest, double floorBytesPerSecond)
        : Shortest(shortest), Longest(longest), Current(shortest), Fastest(floorBytesPerSecond)
    {
    }

    // A look at `now` that found the slot's install count at `installs`:
    // each install since the last look took one buffer of `bufferBytes`.
    // With `starved`, a lane was waiting for a buffer: the pool ran out
    // some time since the last look, so how long the installs took is not
    // known, only that it may have been as short as a look takes to come.
    // They are counted as made in the shortest sleep: a burst that emptied
    // the pool between two long sleeps finds the writer looking often at
    // the next, where counting them over the whole sleep would credit a
    // fraction of its rate, and the next one as fast would run out again.
    void Observe(Clock::time_point now, uint64_t installs, uint32_t bufferBytes, bool starved = false);

    // The sleep after a look that found work.
    Interval AfterWork()
    {
        Current = Shortest;
        return Current;
    }
    // The sleep after a look that found none, with `freeBytes` of free buffers.
    Interval AfterIdle(uint64_t freeBytes);

    // The free bytes that last two longest sleeps at the fastest rate seen.
    uint64_t BytesForLongest() const;

    double FastestBytesPerSecond() const
    {
        return Fastest;
    }

private:
    Interval Shortest;
    Interval Longest;
    Interval Current;
    bool Looked = false;
    Clock::time_point LastLook{};
    uint64_t LastInstalls = 0;
    double Fastest;  // bytes a second
};

}  // namespace ksv_etw
