#include "platform/posix/etw/kernel/kernel_reader_thread.h"

#include <pthread.h>
#include <time.h>

#include "platform/posix/etw/facility/kernel_event_source.h"
#include "platform/posix/test_interface.h"

namespace ksv_etw {

namespace {

// Without a watermark the reader looks every 10 ms. With one it wakes when
// a CPU's buffer is that full (a hundred KB, a few thousand events), which
// bounds a wake's batch whatever the rate, and at least once a second, when
// modules are looked at: on a quiet machine a wake or two a second.
constexpr int PollIntervalMs = 10;
constexpr int MaxWaitMs = 1000;
constexpr uint64_t ModulePollNs = 1000000000;  // modules loaded during the capture
// Per CPU and wake: a whole ring buffer, so that a wake leaves no CPU with
// earlier events unread than those it merges.
constexpr size_t MaxPagesPerRead = 256;
// A stop's reads: each round takes a CPU up to its first record after the
// stop; rounds end when none has more.
constexpr int MaxDrainRounds = 64;

uint64_t ThreadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

void KernelReaderThread::Prepare(const KernelCapture& capture)
{
    Capture = capture;
    Writer.Begin(capture.Handle, capture.Groups.Images, *capture.Mapper);
    StartTime = ReadSessionClock();
    Merge.Reset(capture.Reader->CpuSlots(), capture.Reader->CpuNumbers(), StartTime);
    Records.store(0);
    Pages.store(0);
    ReaderCpuNs.store(0);
    CaptureNs.store(0);
    // The images there are now, listed before any kernel event.
    if (capture.Groups.Images) {
        for (const KernelImage& image : ReadKernelImages()) {
            AnnounceImage(StartTime, ImageListedType, image);
        }
        if (capture.Groups.Dpcs) {
            for (uint32_t vec = 0; vec < SoftirqCount; ++vec) {
                AnnounceImage(StartTime, ImageListedType, KernelImage{SoftirqRoutine(vec), MadeUpImageSize, SoftirqNames[vec]});
            }
        }
        if (capture.Groups.Interrupts) {
            for (uint32_t i = 0; i < VectorCount; ++i) {
                AnnounceImage(StartTime, ImageListedType, KernelImage{VectorRoutine(i), MadeUpImageSize, VectorNames[i]});
            }
        }
    }
    Modules = ReadModules();
    StopRequested = false;
    StopAt = UINT64_MAX;
    ReaderStopAt = UINT64_MAX;
    PastStop.assign(capture.Reader->CpuSlots(), 0);
}

bool KernelReaderThread::Start()
{
    try {
        Thread = std::thread([this] { Run(); });
    } catch (...) {
        return false;
    }
    return true;
}

void KernelReaderThread::Stop(uint64_t stopAt)
{
    {
        std::lock_guard<std::mutex> wake(WakeLock);
        StopRequested = true;
        StopAt = stopAt;
    }
    Capture.Waiter->Wake();
    if (Thread.joinable()) {
        Thread.join();
    }
}

void KernelReaderThread::Run()
{
    pthread_setname_np(pthread_self(), "kestov-kernel");
    uint64_t nextModulePoll = StartTime + ModulePollNs;
    for (;;) {
        Capture.Waiter->Wait(Capture.Waiter->OnReadiness() ? MaxWaitMs : PollIntervalMs);
        {
            std::lock_guard<std::mutex> wake(WakeLock);
            if (StopRequested) {
                ReaderStopAt = StopAt;
                break;
            }
        }
        const uint64_t now = ReadSessionClock();
        ReadPages();
        if (Capture.Groups.Images && now >= nextModulePoll) {
            PollModules(true);
            nextModulePoll = now + ModulePollNs;
        }
        MergeUpTo(Merge.Watermark(now));
        NoteTimes();
    }
    // What each CPU stamped up to the stop still goes in: it is read up to
    // its first later record (OnRecord), or until it has nothing more. Its
    // tracing is being switched off meanwhile, so that the CPUs stop adding
    // what would only be read to be left out.
    for (int round = 0; round < MaxDrainRounds; ++round) {
        const size_t pages = Capture.Reader->ReadReady(OnPage, this, MaxPagesPerRead, &PastStop);
        Pages.fetch_add(pages, std::memory_order_relaxed);
        if (pages == 0) {
            break;
        }
    }
    MergeUpTo(UINT64_MAX);
    NoteTimes();
}

void KernelReaderThread::MergeUpTo(uint64_t watermark)
{
    Merge.Begin(watermark);
    while (const KernelRecord* record = Merge.Next()) {
        if (!Writer.Write(*record)) {
            break;  // the session is over
        }
    }
    Merge.End();
    Writer.WakeWriterIfSealed();
}

void KernelReaderThread::NoteTimes()
{
    ReaderCpuNs.store(ThreadCpuNs(), std::memory_order_relaxed);
    CaptureNs.store(ReadSessionClock() - StartTime, std::memory_order_relaxed);
}

void KernelReaderThread::ReadPages()
{
    Pages.fetch_add(Capture.Reader->ReadReady(OnPage, this, MaxPagesPerRead), std::memory_order_relaxed);
}

void KernelReaderThread::OnPage(void* context, uint32_t cpu, const uint8_t* page, size_t length)
{
    KernelReaderThread& self = *static_cast<KernelReaderThread*>(context);
    self.PageCpu = cpu;
    self.PageKept = false;
    const RingPageSummary summary = ParseRingPage(page, length, OnRecord, context);
    self.Records.fetch_add(summary.Records, std::memory_order_relaxed);
    // Losses on a page wholly another capture's (left in a kept instance,
    // or after the stop) are not this capture's.
    if (summary.LostBefore != 0 && self.PageKept) {
        self.Writer.CountLost(summary.LostBefore);
    }
}

void KernelReaderThread::OnRecord(void* context, const RingRecord& record)
{
    KernelReaderThread& self = *static_cast<KernelReaderThread*>(context);
    if (record.Time < self.StartTime) {
        return;  // before the switch-on: the last capture's, in a kept instance
    }
    if (record.Time > self.ReaderStopAt) {
        self.PastStop[self.PageCpu] = 1;  // this CPU has nothing more of ours
        return;
    }
    self.PageKept = true;
    self.Merge.NoteRead(self.PageCpu, record.Time);
    if (self.Merge.Full(self.PageCpu)) {
        self.Writer.CountLost(1);
        return;
    }
    std::vector<KernelRecord>& queue = self.Merge.CpuRecords(self.PageCpu);
    const size_t before = queue.size();
    self.Capture.Mapper->Map(self.PageCpu, record, queue);
    if (queue.size() > before && queue.back().Kind == KernelRecordKind::Image) {
        const KernelRecord image = queue.back();
        queue.pop_back();
        self.Merge.PutAhead(image);
    }
}

void KernelReaderThread::PollModules(bool announce)
{
    std::vector<KernelImage> now = ReadModules();
    const uint64_t time = ReadSessionClock();
    for (const KernelImage& module : now) {
        bool known = false;
        for (const KernelImage& old : Modules) {
            known = known || (old.Base == module.Base && old.Name == module.Name);
        }
        if (!known && announce) {
            AnnounceImage(time, ImageLoadedType, module);
        }
    }
    Modules.swap(now);
}

void KernelReaderThread::AnnounceImage(uint64_t time, uint8_t type, const KernelImage& image)
{
    Capture.Mapper->Images.push_back(image);
    KernelRecord record{};
    record.Time = time;
    record.Kind = KernelRecordKind::Image;
    record.ImageType = type;
    record.Image = static_cast<uint32_t>(Capture.Mapper->Images.size() - 1);
    Merge.PutListed(record);
}

void KernelReaderThread::Read(ksv_test::KernelSourceStatistics& out) const
{
    out.RecordsRead = Records.load();
    out.EventsWritten = Writer.Written();
    out.EventsLost = Writer.Lost();
    out.PagesRead = Pages.load();
    out.ReaderCpuNanoseconds = ReaderCpuNs.load();
    out.CaptureNanoseconds = CaptureNs.load();
}

}  // namespace ksv_etw
