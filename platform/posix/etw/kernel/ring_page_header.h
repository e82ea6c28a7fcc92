// The header of a ring page as the kernel describes it in an instance's
// events/header_page, for instance on x86-64:
//
//   field: u64 timestamp;	offset:0;	size:8;	signed:0;
//   field: local_t commit;	offset:8;	size:8;	signed:1;
//   field: char overwrite;	offset:8;	size:1;	signed:1;
//   field: char data;	offset:16;	size:4080;	signed:0;
//
// ParseRingPage reads one layout only, that of a 64-bit little-endian
// kernel: the time stamp in 8 bytes at 0, the commit word in 8 at 8 (its
// flags in bits 30 and 31: "overwrite" names its first byte), the data
// from 16. A kernel that lays its pages out otherwise is refused at the
// capture's set-up rather than misread.
#pragma once

#include <cstddef>
#include <string>

namespace ksv_etw {

enum class RingPageLayoutFault {
    None,
    NoDescription,  // no field of the header described (an empty or foreign text)
    MissingField,   // timestamp, commit or data not described
    Timestamp,      // not 8 bytes at 0
    Commit,         // not 8 bytes at 8 (a 32-bit kernel's is 4)
    Overwrite,      // outside the commit word
    Data,           // not from 16, or empty
    ByteOrder,      // a big-endian kernel: its event headers' bit fields lie otherwise
};

// Only this much of the description is read: the kernel's is 300 bytes.
constexpr size_t MaxHeaderPageBytes = 4096;

// Checks the text of events/header_page against the layout ParseRingPage reads.
RingPageLayoutFault CheckRingPageLayout(const std::string& headerPage);

}  // namespace ksv_etw
