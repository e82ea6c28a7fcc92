/*
 * Turns the installs between looks into a byte rate that only rises, and divides the free bytes by
 * it to bound a sleep that doubles while idle.
 */
#include "platform/posix/etw/facility/writer_poll.h"

#include <algorithm>

namespace ksv_etw {

void WriterPoll::Observe(Clock::time_point now, uint64_t installs, uint32_t bufferBytes, bool starved)
{
    // The first look only sets the baseline; equal times would divide by zero.
    if (Looked && installs > LastInstalls && now > LastLook) {
        const Clock::duration since = starved ? std::min<Clock::duration>(now - LastLook, Shortest) : now - LastLook;
        const double seconds = std::chrono::duration<double>(since).count();
        Fastest = std::max(Fastest, static_cast<double>(installs - LastInstalls) * bufferBytes / seconds);
    }
    Looked = true;
    LastLook = now;
    LastInstalls = installs;
}

WriterPoll::Interval WriterPoll::AfterIdle(uint64_t freeBytes)
{
    Interval next = std::min(Current * 2, Longest);
    if (Fastest > 0) {
        // 1,000,000 bytes free at 10,000,000 a second last 100 ms, so the sleep is at most 50,000
        // us.
        const auto half = Interval(static_cast<int64_t>(static_cast<double>(freeBytes) / Fastest * 1e6 / 2));
        next = std::min(next, std::max(half, Shortest));
    }
    Current = std::max(next, Shortest);
    return Current;
}

double SparePoolRate(uint32_t maximumBuffers, uint32_t bufferBytes, uint32_t lanes)
{
    // With as many lanes as buffers one still counts; with more, the unsigned difference would
    // wrap.
    const uint32_t spare = maximumBuffers > lanes ? maximumBuffers - lanes : 1;
    return static_cast<double>(spare) * bufferBytes / (2 * std::chrono::duration<double>(LongestPoll).count());
}

uint64_t WriterPoll::BytesForLongest() const
{
    return static_cast<uint64_t>(2 * Fastest * std::chrono::duration<double>(Longest).count());
}

}  // namespace ksv_etw
