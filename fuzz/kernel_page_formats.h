// The tracepoints the kernel page fuzzer's mapper knows, with the ids and
// field offsets of an x86-64 kernel, and ring pages of their records: the
// fuzzer learns these formats, and the seed writer writes pages of them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/etw/kernel/kernel_event_mapper.h"
#include "platform/posix/etw/kernel/ring_page.h"
#include "platform/posix/etw/kernel/tracefs_format.h"

namespace kestov_fuzz {

struct PageEvent {
    const char* System;
    const char* Name;
    uint16_t Id;
    const char* Fields;  // "name:offset:size ..." after the common fields
    uint32_t Bytes;      // the record's data length
};

constexpr PageEvent PageEvents[] = {
    {"sched", "sched_switch", 361,
     "prev_comm:8:16 prev_pid:24:4 prev_prio:28:4 prev_state:32:8 next_comm:40:16 next_pid:56:4 next_prio:60:4", 64},
    {"sched", "sched_waking", 358, "comm:8:16 pid:24:4 prio:28:4 target_cpu:32:4", 36},
    {"block", "block_bio_queue", 2183, "dev:8:4 sector:16:8 nr_sector:24:4", 56},
    {"filemap", "mm_filemap_fault", 599, "i_ino:8:8 s_dev:16:4 index:24:8", 32},
    {"irq", "irq_handler_entry", 219, "irq:8:4 name:12:4", 16},
    {"irq", "irq_handler_exit", 220, "irq:8:4 ret:12:4", 16},
    {"irq", "softirq_entry", 221, "vec:8:4", 12},
    {"irq", "softirq_exit", 222, "vec:8:4", 12},
    {"timer", "hrtimer_expire_entry", 463, "hrtimer:8:8 now:16:8 function:24:8", 32},
    {"timer", "hrtimer_expire_exit", 465, "hrtimer:8:8", 16},
    {"irq_vectors", "local_timer_entry", 136, "vector:8:4", 12},
    {"irq_vectors", "local_timer_exit", 137, "vector:8:4", 12},
    {"irq_vectors", "reschedule_entry", 146, "vector:8:4", 12},
    {"irq_vectors", "reschedule_exit", 147, "vector:8:4", 12},
};

inline ksv_etw::TraceEventFormat PageEventFormat(const PageEvent& event)
{
    std::string text = "ID: " + std::to_string(event.Id) + "\n"
                       "\tfield:unsigned short common_type;\toffset:0;\tsize:2;\tsigned:0;\n"
                       "\tfield:int common_pid;\toffset:4;\tsize:4;\tsigned:1;\n";
    std::string fields = event.Fields;
    for (size_t at = 0; at < fields.size();) {
        size_t end = fields.find(' ', at);
        end = end == std::string::npos ? fields.size() : end;
        const std::string field = fields.substr(at, end - at);
        const size_t first = field.find(':');
        const size_t second = field.find(':', first + 1);
        text += "\tfield:x " + field.substr(0, first) + ";\toffset:" + field.substr(first + 1, second - first - 1) +
                ";\tsize:" + field.substr(second + 1) + ";\tsigned:0;\n";
        at = end + 1;
    }
    ksv_etw::TraceEventFormat format;
    ksv_etw::ParseEventFormat(text, format);
    return format;
}

// A raw record of one event, and its time since the record before.
struct PageRecord {
    uint32_t Delta;  // time since the record before
    std::vector<uint8_t> Data;
};

// A record of `event`: zero but its type and `pid` (Put sets its fields).
inline PageRecord MakeRecord(const PageEvent& event, uint32_t delta, int32_t pid)
{
    PageRecord record{delta, std::vector<uint8_t>(event.Bytes, 0)};
    std::memcpy(record.Data.data(), &event.Id, 2);
    std::memcpy(record.Data.data() + 4, &pid, 4);
    return record;
}

template <typename T>
void Put(PageRecord& record, uint32_t offset, T value)
{
    std::memcpy(record.Data.data() + offset, &value, sizeof value);
}

// A 4096-byte page of `records` (each at most 112 bytes) as trace_pipe_raw
// hands it out.
inline std::vector<uint8_t> MakePage(uint64_t time, const std::vector<PageRecord>& records)
{
    std::vector<uint8_t> page(ksv_etw::RingPageHeaderBytes, 0);
    std::memcpy(page.data(), &time, 8);
    for (const PageRecord& record : records) {
        const uint32_t header = static_cast<uint32_t>(record.Data.size() / 4) | (record.Delta << 5);
        page.insert(page.end(), reinterpret_cast<const uint8_t*>(&header), reinterpret_cast<const uint8_t*>(&header) + 4);
        page.insert(page.end(), record.Data.begin(), record.Data.end());
    }
    const uint64_t commit = page.size() - ksv_etw::RingPageHeaderBytes;
    std::memcpy(page.data() + 8, &commit, 8);
    page.resize(4096, 0);
    return page;
}

}  // namespace kestov_fuzz
