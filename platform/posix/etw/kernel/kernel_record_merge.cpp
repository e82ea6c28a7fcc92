#include "platform/posix/etw/kernel/kernel_record_merge.h"

namespace ksv_etw {

namespace {

// A CPU commits its events in the order of their time stamps, but one
// stamped before another CPU's may be committed after it (its vCPU or task
// held between the stamp and the commit, by the hypervisor or a long
// interrupt). The merge takes events only up to the earliest of the CPUs'
// last events read, which no CPU can still commit an event before; a CPU
// that has been quiet for longer than this holds it back no further.
constexpr uint64_t MaxHoldBackNs = 50000000;

}  // namespace

void KernelRecordMerge::Reset(size_t cpuSlots, const std::vector<uint32_t>& cpus, uint64_t startTime)
{
    Queues.assign(cpuSlots + 2, Queue());
    LastRead.assign(cpuSlots, UINT64_MAX);
    for (uint32_t cpu : cpus) {
        LastRead[cpu] = startTime;
    }
    MergedUpTo = startTime;
    RunQueue = nullptr;
    Active.clear();
}

void KernelRecordMerge::Clear()
{
    Queues.clear();
    LastRead.clear();
    RunQueue = nullptr;
    Active.clear();
}

void KernelRecordMerge::PutAhead(KernelRecord image)
{
    image.Time = MergedUpTo;
    Queues[Queues.size() - 2].Records.push_back(image);
}

// A CPU's ring holds its events in time order and hands out only those
// committed, each after every one before it: once an event of a CPU is
// read, none of that CPU's earlier ones is still to come.
uint64_t KernelRecordMerge::Watermark(uint64_t now) const
{
    uint64_t watermark = now;
    for (uint64_t last : LastRead) {
        watermark = last < watermark ? last : watermark;
    }
    const uint64_t floor = now > MaxHoldBackNs ? now - MaxHoldBackNs : 0;
    return watermark > floor ? watermark : floor;
}

// A CPU's events come in runs: the queues are looked at only when the run of
// the last one ends, at the head of the next best; and only those with
// records left up to the watermark (a few CPUs carry most events).
void KernelRecordMerge::Begin(uint64_t watermark)
{
    RunQueue = nullptr;
    Active.clear();
    for (Queue& queue : Queues) {
        if (queue.Head < queue.Records.size()) {
            Active.push_back(&queue);
        }
    }
    if (watermark != UINT64_MAX && watermark > MergedUpTo) {
        MergedUpTo = watermark;
    }
    Limit = watermark;
}

const KernelRecord* KernelRecordMerge::Next()
{
    Queue* next = NextInTimeOrder();
    return next != nullptr ? &next->Records[next->Head++] : nullptr;
}

void KernelRecordMerge::End()
{
    for (Queue& queue : Queues) {
        if (queue.Head == queue.Records.size()) {
            queue.Records.clear();
            queue.Head = 0;
        } else if (queue.Head > queue.Records.size() / 2) {
            queue.Records.erase(queue.Records.begin(), queue.Records.begin() + static_cast<std::ptrdiff_t>(queue.Head));
            queue.Head = 0;
        }
    }
}

// The queue whose head comes next in time order (ties: the first queue), up
// to the watermark.
KernelRecordMerge::Queue* KernelRecordMerge::NextInTimeOrder()
{
    if (RunQueue != nullptr && RunQueue->Head < RunQueue->Records.size()) {
        const uint64_t time = RunQueue->Records[RunQueue->Head].Time;
        if (time <= Limit && (time < RunBound || (time == RunBound && RunWinsTies))) {
            return RunQueue;
        }
    }
    Queue* best = nullptr;
    Queue* second = nullptr;
    size_t kept = 0;
    for (Queue* active : Active) {
        Queue& queue = *active;
        // Heads only move on and the watermark stays: such a queue is done.
        if (queue.Head == queue.Records.size() || queue.Records[queue.Head].Time > Limit) {
            continue;
        }
        Active[kept++] = active;
        const uint64_t time = queue.Records[queue.Head].Time;
        if (best == nullptr || time < best->Records[best->Head].Time) {
            second = best;
            best = &queue;
        } else if (second == nullptr || time < second->Records[second->Head].Time) {
            second = &queue;
        }
    }
    Active.resize(kept);
    RunQueue = best;
    RunBound = second != nullptr ? second->Records[second->Head].Time : UINT64_MAX;
    RunWinsTies = second == nullptr || best < second;
    return best;
}

}  // namespace ksv_etw
