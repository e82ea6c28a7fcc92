// The CPUs' records in one time order. Each CPU's mapped records wait in a
// queue of their own, beside two more: the interrupt actions' images (put
// ahead of everything still to be merged) and the images the reader lists.
// A merge takes them in time order up to a watermark, the time by which
// every CPU has shown a record of its own (or a bounded while back).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/posix/etw/kernel/kernel_event_mapper.h"

namespace ksv_etw {

class KernelRecordMerge {
public:
    // Records waiting for the merge, per CPU, at most.
    static constexpr size_t MaxQueuedPerCpu = 1u << 16;

    // A capture begins at `startTime` with ring buffers for `cpus`, among
    // `cpuSlots` slots (a slot without a ring never holds the merge back).
    void Reset(size_t cpuSlots, const std::vector<uint32_t>& cpus, uint64_t startTime);
    void Clear();

    // A record stamped `time` was read from `cpu`: none of its earlier ones
    // is still to come.
    void NoteRead(uint32_t cpu, uint64_t time) { LastRead[cpu] = time; }
    // Whether `cpu`'s queue has no room for another record.
    bool Full(uint32_t cpu) const
    {
        const Queue& queue = Queues[cpu];
        return queue.Records.size() - queue.Head >= MaxQueuedPerCpu;
    }
    // Where `cpu`'s records go, in the order the CPU committed them.
    std::vector<KernelRecord>& CpuRecords(uint32_t cpu) { return Queues[cpu].Records; }
    // An interrupt action's image comes with its first entry that we read,
    // which need not be its first in time: another CPU, read later, may have
    // run it earlier. Stamped as early as anything still to be merged, it
    // comes before every one of its ISRs.
    void PutAhead(KernelRecord image);
    // An image the reader lists or found loaded, at its own time.
    void PutListed(const KernelRecord& image) { Queues.back().Records.push_back(image); }

    // The time up to which a merge at `now` may go.
    uint64_t Watermark(uint64_t now) const;

    // A merge up to `watermark` (UINT64_MAX: everything): Next gives the
    // records in time order (ties: the earlier queue) until it gives null;
    // End drops what was taken.
    void Begin(uint64_t watermark);
    const KernelRecord* Next();
    void End();

private:
    struct Queue {
        std::vector<KernelRecord> Records;
        size_t Head = 0;
    };
    Queue* NextInTimeOrder();

    // One per CPU, then one for the interrupt actions' images, then one for
    // the images we list.
    std::vector<Queue> Queues;
    // Per CPU: the time of its last record read (UINT64_MAX: no ring).
    std::vector<uint64_t> LastRead;
    uint64_t MergedUpTo = 0;  // every record merged so far is no later
    uint64_t Limit = 0;       // the watermark of the merge under way
    std::vector<Queue*> Active;  // queues the merge may still take from, in order
    Queue* RunQueue = nullptr;   // the queue NextInTimeOrder chose last
    uint64_t RunBound = 0;
    bool RunWinsTies = false;
};

}  // namespace ksv_etw
