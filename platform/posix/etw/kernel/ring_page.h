// One page of a tracefs per-CPU ring buffer as trace_pipe_raw hands it out:
//
//   offset 0   u64 time stamp of the page (the instance's trace clock)
//   offset 8   commit word: bytes of event data; bit 31 says events were
//              lost before this page, bit 30 that their count is stored as
//              a u64 right after the data
//   offset 16  event data
//
// Each event starts with a 32-bit word: type_len in bits 0..4, a time delta
// to the previous event in bits 5..31. type_len 1..28 is a data record of
// type_len * 4 bytes; 0 a data record whose length (plus 4) is in the next
// word; 29 padding (its length in the next word; with delta 0 the rest of
// the page is empty); 30 a time extend (the next word holds delta bits
// 27 and up); 31 an absolute time stamp.
//
// That the kernel lays its pages out so is checked at a capture's set-up
// (ring_page_header.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ksv_etw {

constexpr uint32_t RingPageHeaderBytes = 16;

struct RingRecord {
    uint64_t Time;
    const uint8_t* Data;
    uint32_t Length;
};

struct RingPageSummary {
    uint32_t Records;
    uint64_t LostBefore;  // events lost before this page (1 when uncounted)
    bool Malformed;       // a record ran past the data: the rest is dropped
};

// Calls `sink(context, record)` for every data record of the page, in order.
RingPageSummary ParseRingPage(const uint8_t* page, size_t length, void (*sink)(void*, const RingRecord&),
                              void* context);

}  // namespace ksv_etw
