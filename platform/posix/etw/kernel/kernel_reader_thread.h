// The kernel reader's thread: it waits until a CPU's ring buffer is filled
// to a watermark (or a while passed), reads every CPU's trace_pipe_raw in
// whole pages (ring_page.h), maps each record (kernel_event_mapper.h) into
// its CPU's queue, merges the queues in time order (kernel_record_merge.h)
// and writes the merged records into the session (kernel_record_writer.h).
// A page holds a hundred events or so: a read system call and the parse
// cost a few tens of nanoseconds an event, with no library between us and
// the kernel's format. At a stop it reads what each CPU stamped up to the
// stop, and no more.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/posix/etw/kernel/kernel_event_mapper.h"
#include "platform/posix/etw/kernel/kernel_image_map.h"
#include "platform/posix/etw/kernel/kernel_record_merge.h"
#include "platform/posix/etw/kernel/kernel_record_writer.h"
#include "platform/posix/etw/kernel/ring_page.h"
#include "platform/posix/etw/kernel/tracefs_reader.h"
#include "platform/posix/etw/kernel/tracefs_wait.h"
#include "platform/posix/win_trace.h"

namespace ksv_test {
struct KernelSourceStatistics;
}

namespace ksv_etw {

// What a capture's reader works with: the session, the groups it records,
// and the instance's open ring files, their wait and the mapper, which the
// source set up and keeps.
struct KernelCapture {
    TRACEHANDLE Handle;
    KernelGroups Groups;
    TracefsReader* Reader;
    TracefsWait* Waiter;
    KernelEventMapper* Mapper;
};

class KernelReaderThread {
public:
    // A capture begins now: its start is stamped, and the images there are
    // (kernel, modules, softirqs, vectors) are listed ahead of any kernel
    // event. Before the instance's tracing is switched on.
    void Prepare(const KernelCapture& capture);
    // False when no thread can be made.
    bool Start();
    // The stop's time is `stopAt`: the thread reads what each CPU stamped up
    // to then, writes it and ends. Returns once it has.
    void Stop(uint64_t stopAt);
    // In a forked child, which has no such thread.
    void ForgetAfterFork() { new (&Thread) std::thread(); }
    // The capture is over: its queues go.
    void Clear() { Merge.Clear(); }

    void Read(ksv_test::KernelSourceStatistics& out) const;

private:
    void Run();
    void ReadPages();
    void MergeUpTo(uint64_t watermark);
    void PollModules(bool announce);
    void AnnounceImage(uint64_t time, uint8_t type, const KernelImage& image);
    void NoteTimes();
    static void OnPage(void* context, uint32_t cpu, const uint8_t* page, size_t length);
    static void OnRecord(void* context, const RingRecord& record);

    KernelCapture Capture{};
    KernelRecordMerge Merge;
    KernelRecordWriter Writer;
    std::vector<KernelImage> Modules;
    uint64_t StartTime = 0;
    uint32_t PageCpu = 0;
    bool PageKept = false;  // the page being parsed had a record of ours

    std::thread Thread;
    // Taken after the source's own lock, holding nothing else.
    std::mutex WakeLock;
    bool StopRequested = false;
    uint64_t StopAt = UINT64_MAX;  // the stop's time, under WakeLock
    // The thread's own: records stamped outside [StartTime, ReaderStopAt]
    // are another capture's (a kept instance's ring holds what came before
    // its switch-off).
    uint64_t ReaderStopAt = UINT64_MAX;
    std::vector<uint8_t> PastStop;  // per CPU: a record after the stop was read

    std::atomic<uint64_t> Records{0};
    std::atomic<uint64_t> Pages{0};
    std::atomic<uint64_t> ReaderCpuNs{0};
    std::atomic<uint64_t> CaptureNs{0};
};

}  // namespace ksv_etw
