/*
 * Walks one raw ring buffer page front to back and hands each data record to a callback, with its
 * time already worked out. The page's time stamp seeds a running clock that deltas, time extends
 * and absolute stamps move on, so entries must be read in order, including those that yield no
 * record. Each length is checked against the data's end before the cursor moves by it. The first
 * one that does not fit ends the walk with Malformed set, while records already handed out stay
 * counted.
 */
#include "platform/posix/etw/kernel/ring_page.h"

#include <cstring>

namespace ksv_etw {

namespace {

constexpr uint32_t TypePadding = 29;
constexpr uint32_t TypeTimeExtend = 30;
constexpr uint32_t TypeTimeStamp = 31;
constexpr uint32_t TimeDeltaBits = 27;
constexpr uint64_t MissedEvents = 1ull << 31;
constexpr uint64_t MissedStored = 1ull << 30;
constexpr uint64_t CommitFlags = MissedEvents | MissedStored;

// Copied with memcpy because a byte pointer promises no alignment for a wider load.
uint32_t Word(const uint8_t* at)
{
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

uint64_t Quad(const uint8_t* at)
{
    uint64_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

}  // namespace

RingPageSummary ParseRingPage(const uint8_t* page, size_t length, void (*sink)(void*, const RingRecord&),
                              void* context)
{
    RingPageSummary summary{0, 0, false};
    if (length < RingPageHeaderBytes) {
        summary.Malformed = length != 0;
        return summary;
    }
    uint64_t time = Quad(page);
    const uint64_t commit = Quad(page + 8);
    // The flags share the word with the length: 0x80000040 means 64 bytes of data and events lost
    // before them.
    uint64_t dataBytes = commit & ~CommitFlags & 0xFFFFFFFFull;
    if (dataBytes > length - RingPageHeaderBytes) {
        dataBytes = length - RingPageHeaderBytes;
        summary.Malformed = true;
    }
    if ((commit & MissedEvents) != 0) {
        summary.LostBefore = 1;
        const size_t countAt = RingPageHeaderBytes + dataBytes;
        // The count lies outside the committed data, so it needs its own bounds check. After a
        // clamped length countAt equals the page's length, no count is read and LostBefore stays
        // 1.
        if ((commit & MissedStored) != 0 && countAt + 8 <= length) {
            const uint64_t count = Quad(page + countAt);
            summary.LostBefore = count != 0 ? count : 1;
        }
    }
    const uint8_t* at = page + RingPageHeaderBytes;
    const uint8_t* const end = at + dataBytes;
    while (end - at >= 4) {
        const uint32_t header = Word(at);
        const uint32_t type = header & 0x1F;
        const uint64_t delta = header >> 5;
        const uint8_t* const body = at + 4;
        uint32_t bodyBytes = 0;
        if (type == TypeTimeExtend || type == TypeTimeStamp) {
            if (end - body < 4) {
                summary.Malformed = true;
                break;
            }
            // The next word carries the bits above the 27 of the header: a word of 1 with delta 5
            // gives 134217728 + 5 = 134217733.
            const uint64_t high = static_cast<uint64_t>(Word(body)) << TimeDeltaBits;
            if (type == TypeTimeExtend) {
                time += high + delta;
            } else {
                // Absolute, 59 bits: the top bits come from the page's clock.
                constexpr uint64_t Low59 = (1ull << 59) - 1;
                time = (time & ~Low59) | ((high + delta) & Low59);
            }
            at = body + 4;
            continue;
        }
        if (type == TypePadding) {
            if (delta == 0) {
                break;  // the rest of the page is unused
            }
            if (end - body < 4) {
                summary.Malformed = true;
                break;
            }
            time += delta;  // a discarded event still moved the clock
            // This length counts from its own word, so the next event starts at body + bodyBytes,
            // not 4 bytes further.
            bodyBytes = Word(body);
            if (bodyBytes > static_cast<uint64_t>(end - body)) {
                summary.Malformed = true;
                break;
            }
            at = body + bodyBytes;
            continue;
        }
        const uint8_t* data = body;
        if (type == 0) {
            if (end - body < 4) {
                summary.Malformed = true;
                break;
            }
            const uint32_t withLength = Word(body);
            // The stored length includes its own 4 bytes; a smaller value would wrap in the
            // subtraction below.
            if (withLength < 4) {
                summary.Malformed = true;
                break;
            }
            // Rounded up to whole words, as events are word-aligned: a stored 13 means 9 bytes of
            // payload, taken as 12. The sink gets the rounded length.
            bodyBytes = (withLength - 4 + 3) & ~3u;
            data = body + 4;
        } else {
            bodyBytes = type * 4;
        }
        if (bodyBytes > static_cast<uint64_t>(end - data)) {
            summary.Malformed = true;
            break;
        }
        time += delta;
        // Data points into the caller's page, so a sink that keeps a record beyond the page's life
        // must copy the bytes.
        sink(context, RingRecord{time, data, bodyBytes});
        ++summary.Records;
        at = data + bodyBytes;
    }
    return summary;
}

}  // namespace ksv_etw
