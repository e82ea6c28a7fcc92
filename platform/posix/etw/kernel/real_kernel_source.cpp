// The kernel session's events from the Linux kernel itself.
//
// A tracefs instance of this process's own records sched_switch, the
// interrupt handlers and vectors, softirqs and hrtimer expiries on the
// "mono" trace clock, which is CLOCK_MONOTONIC in nanoseconds: the
// facility's own clock, so kernel and host events merge in true order.
//
// One reader thread waits until a CPU's ring buffer is filled to a
// watermark (or a second passed), then reads every CPU's
// trace_pipe_raw in whole binary pages: a page holds a hundred events or
// so, so a read system call and the parse cost a few tens of nanoseconds
// per event, without any library between us and the kernel's format. The
// CPUs' events are merged in time order before they are written, up to the
// time by which every CPU has shown an event of its own (see
// MergeWatermark), or at most a bounded while back. What does not fit is counted as lost: the kernel's own
// overruns (its ring buffers have a fixed size), our per-CPU queues when
// they are full, and the session's buffers when none is free.
//
// A stop switches tracing off on another thread (the switch waits for a
// lock of tracefs that other processes' instance removals hold long) and
// reads what each CPU stamped up to the stop, and no more. The instance is
// then kept, switched off, for the process's next start: making and
// removing one are what made a start and a stop slow and disturbed other
// processors (ring buffers allocated and freed, grace periods, and each
// event's enabling patching the kernel's code on every CPU). The process's
// end removes it (Release).
#include <errno.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "events/kernel_events.h"
#include "platform/posix/etw/facility/clock.h"
#include "platform/posix/etw/facility/controller.h"
#include "platform/posix/etw/facility/event_writer.h"
#include "platform/posix/etw/kernel/instance_files_in_child.h"
#include "platform/posix/etw/kernel/instance_removal.h"
#include "platform/posix/etw/kernel/kernel_event_mapper.h"
#include "platform/posix/etw/facility/kernel_event_source.h"
#include "platform/posix/etw/facility/session_writer.h"
#include "platform/posix/fault_injection.h"
#include "platform/posix/etw/kernel/tracefs_instance.h"
#include "platform/posix/etw/logfile/trace_file_format.h"
#include "platform/posix/etw/kernel/tracefs_reader.h"
#include "platform/posix/etw/kernel/tracefs_wait.h"
#include "platform/posix/test_interface.h"

namespace ksv_etw {

namespace {

constexpr GUID ThreadClassGuid = AsGuid<GUID>(ThreadClass);
constexpr GUID PerfInfoClassGuid = AsGuid<GUID>(PerfInfoClass);
constexpr GUID ImageClassGuid = AsGuid<GUID>(ImageLoadClass);

// Without a watermark the reader looks every 10 ms. With one it wakes when
// a CPU's buffer is that full (a hundred KB, a few thousand events), which
// bounds a wake's batch whatever the rate, and at least once a second, when
// modules are looked at: on a quiet machine a wake or two a second.
constexpr int PollIntervalMs = 10;
constexpr int MaxWaitMs = 1000;
constexpr const char* WakePercent = "10";
// Records written between two looks at whether the session's writer thread
// has a sealed buffer to write, so that it writes a large batch out while
// the batch is still being merged.
constexpr uint64_t RecordsPerWriterLook = 4096;
// A CPU commits its events in the order of their time stamps, but one
// stamped before another CPU's may be committed after it (its vCPU or task
// held between the stamp and the commit, by the hypervisor or a long
// interrupt). The merge takes events only up to the earliest of the CPUs'
// last events read, which no CPU can still commit an event before; a CPU
// that has been quiet for longer than this holds it back no further.
constexpr uint64_t MaxHoldBackNs = 50000000;
constexpr uint64_t ModulePollNs = 1000000000;     // modules loaded during the capture
constexpr size_t MaxQueuedPerCpu = 1u << 16;      // records waiting for the merge
// Per CPU and wake: a whole ring buffer (RingBufferKb), so that a wake
// leaves no CPU with earlier events unread than those it merges.
constexpr size_t MaxPagesPerRead = 256;
// A stop's reads: each round takes a CPU up to its first record after the
// stop; rounds end when none has more.
constexpr int MaxDrainRounds = 64;
constexpr const char* RingBufferKb = "1024";      // per CPU

std::atomic<bool> KernelWaitsRecorded{true};

struct Statistics {
    std::atomic<uint64_t> Records{0};
    std::atomic<uint64_t> Written{0};
    std::atomic<uint64_t> Lost{0};
    std::atomic<uint64_t> Pages{0};
    std::atomic<uint64_t> ReaderCpuNs{0};
    std::atomic<uint64_t> CaptureNs{0};
};

uint64_t ThreadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

// A set-up step that fails with these found the instance gone or going, or
// the kernel busy a moment: the instance is made again, at least this many
// times and for as long as the start's bound allows. Other hosts' sweeps may
// come one after another on a busy machine; a count alone gives up on them.
constexpr int MinSetUpAttempts = 4;
constexpr auto SetUpRetryBound = std::chrono::seconds(2);

bool IsTransient(int error)
{
    return error == ENOENT || error == ENODEV || error == EBUSY;
}

// The start's status for the errno of the set-up step that failed.
ULONG StartStatusOf(int error)
{
    switch (error) {
    case ENOMEM:
    case ENOSPC:
    case EMFILE:
    case ENFILE:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENOSYS:  // none of the tracepoints asked for
    case EINVAL:  // a clock or setting this kernel does not know
        return ERROR_NOT_SUPPORTED;
    case ENOENT:
    case ENODEV:
    case EBUSY:
        return ERROR_BUSY;  // still so after every attempt
    default:
        return ERROR_GEN_FAILURE;
    }
}

// The payload becomes the fixed fields of `layout`, then `extra` zero bytes.
template <typename Layout>
void SetPayload(std::vector<uint8_t>& payload, const Layout& layout, size_t extra = 0)
{
    payload.assign(sizeof layout + extra, 0);
    std::memcpy(payload.data(), &layout, sizeof layout);
}

// Appends `length` bytes of ASCII text (at most) as zero-terminated UTF-16.
void AppendWide(std::vector<uint8_t>& payload, const char* text, size_t length)
{
    for (size_t i = 0; i < length && text[i] != 0; ++i) {
        payload.push_back(static_cast<uint8_t>(text[i]));
        payload.push_back(0);
    }
    payload.push_back(0);
    payload.push_back(0);
}

class TracefsKernelSource final : public KernelEventSource {
public:
    ULONG MayStart() override;
    ULONG Start(const KernelSessionInfo& session) override;
    void Stop() override;
    void Release() override;
    void Read(ksv_test::KernelSourceStatistics& out) const;

private:
    struct Queue {
        std::vector<KernelRecord> Records;
        size_t Head = 0;
    };

    ULONG StartLocked(const KernelSessionInfo& session);
    int SetUpInstance(const std::string& tracefs);
    ULONG MakeInstance(const std::string& tracefs);
    bool ReuseKeptInstance();
    void RemoveKeptInstance();
    void ForgetAfterFork();
    void Run();
    void ReadPages();
    bool StartWaiting();
    void WaitForPages();
    void WakeWriterIfSealed();
    void PollModules(bool announce);
    void Merge(uint64_t watermark);
    uint64_t MergeWatermark(uint64_t now) const;
    void StartMerge();
    Queue* NextInTimeOrder(uint64_t watermark);
    bool Write(const KernelRecord& record);
    void SetThreadNamePayload(const KernelThreadName& name);
    void AnnounceImage(uint64_t time, uint8_t type, const KernelImage& image);
    bool ListImagesAtBufferStart(uint64_t time, size_t recordBytes);
    void RelistImages(uint64_t time);
    static void OnPage(void* context, uint32_t cpu, const uint8_t* page, size_t length);
    static void OnRecord(void* context, const RingRecord& record);

    std::mutex Lock;  // Start and Stop
    uint32_t OwnerProcessId = 0;
    TRACEHANDLE Handle = 0;
    KernelGroups Groups{};
    TracefsInstance Instance;
    TracefsReader Reader;
    std::unique_ptr<KernelEventMapper> Mapper;
    // The instance kept from the last capture, switched off, its files open
    // and its lock held; the groups it records and its mapper as set up.
    bool Kept = false;
    KernelGroups KeptGroups{};
    std::unique_ptr<KernelEventMapper> ConfiguredMapper;
    // One per CPU, then one for the interrupt actions' images, then one for
    // the images we list.
    std::vector<Queue> Queues;
    uint64_t MergedUpTo = 0;  // every record merged so far is no later
    // Per CPU: the time of its last record read (UINT64_MAX: no ring).
    std::vector<uint64_t> LastRead;
    std::vector<KernelImage> Modules;
    uint32_t PageCpu = 0;
    uint64_t StartTime = 0;
    uint64_t ListedBuffer = 0;  // the session buffer that begins with our images
    bool Listing = false;
    bool ListingLost = false;  // an image of the listing under way found no buffer
    uint64_t ListedTime = 0;   // the stamp of that buffer's listing
    std::vector<uint8_t> Payload;
    std::vector<uint8_t> HeldPayload;

    std::thread ReaderThread;
    std::mutex WakeLock;
    TracefsWait Waiter;
    bool StopRequested = false;
    uint64_t StopAt = UINT64_MAX;  // the stop's time, under WakeLock
    // The reader's own: records stamped outside [StartTime, ReaderStopAt]
    // are another capture's (a kept instance's ring holds what came before
    // its switch-off).
    uint64_t ReaderStopAt = UINT64_MAX;
    std::vector<uint8_t> PastStop;  // per CPU: a record after the stop was read
    bool PageKept = false;          // the page being parsed had a record of ours
    uint64_t RecordsSinceWriterLook = 0;
    uint64_t WriterWokenAtBuffer = 0;  // our buffer when the writer was last woken
    bool WriteFoundNoBuffer = false;
    std::vector<Queue*> Active;  // queues the merge may still take from, in order
    Queue* RunQueue = nullptr;   // the queue NextInTimeOrder chose last
    uint64_t RunBound = 0;
    bool RunWinsTies = false;
    Statistics Stats;
};

TracefsKernelSource& TheRealSource()
{
    static TracefsKernelSource* source = new TracefsKernelSource;  // never destroyed: stopped at exit
    return *source;
}

void TracefsKernelSource::ForgetAfterFork()
{
    // A forked child inherits our state but not the thread, and the
    // instance is its parent's. Its files were closed at the fork, where
    // the child could list its descriptors: their numbers may be others'
    // files by now.
    if (OwnerProcessId != 0 && OwnerProcessId != static_cast<uint32_t>(getpid())) {
        new (&ReaderThread) std::thread();
        const bool closed = InheritedInstanceFilesClosed();
        Instance.Forget(closed);
        Reader.Forget(closed);
        Waiter.Close();
        Handle = 0;
        OwnerProcessId = 0;
        Kept = false;
    }
}

ULONG TracefsKernelSource::MayStart()
{
    if (InjectedKernelSourceChosen()) {
        return ERROR_SUCCESS;
    }
    const std::string tracefs = FindTracefs();
    if (tracefs.empty() || access((tracefs + "/instances").c_str(), W_OK | X_OK) != 0) {
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

ULONG TracefsKernelSource::Start(const KernelSessionInfo& session)
{
    std::lock_guard<std::mutex> lock(Lock);
    try {
        return StartLocked(session);
    } catch (...) {
        // Out of memory part way: nothing of the start may stay behind, or
        // the instance and the session would outlive the failed start.
        Reader.Close();
        Waiter.Close();
        Instance.Remove();
        Handle = 0;
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

ULONG TracefsKernelSource::StartLocked(const KernelSessionInfo& session)
{
    ForgetAfterFork();
    // The last stop's switch-off, which must not land after this start's
    // switch-on; or a removal, whose name a new instance takes.
    FinishInstanceRemoval();
    if (InjectedKernelSourceChosen() || Handle != 0) {
        return ERROR_SUCCESS;
    }
    const std::string tracefs = FindTracefs();
    if (tracefs.empty()) {
        return ERROR_ACCESS_DENIED;
    }
    Groups = GroupsOf(session.EnableFlags, session.GroupMasks, session.GroupMaskCount);
    if (ReuseKeptInstance()) {
        // A dead host's instance goes at any start, this one's too: a host
        // that keeps its own never makes another (MakeInstance sweeps), and
        // a host killed mid-capture left its instance recording.
        RemoveStaleInstances(tracefs);
    } else {
        const ULONG made = MakeInstance(tracefs);
        if (made != ERROR_SUCCESS) {
            return made;
        }
    }
    RecordsSinceWriterLook = 0;
    WriterWokenAtBuffer = 0;
    WriteFoundNoBuffer = false;

    Queues.assign(Reader.CpuSlots() + 2, Queue());
    LastRead.assign(Reader.CpuSlots(), UINT64_MAX);
    Handle = session.Handle;
    OwnerProcessId = static_cast<uint32_t>(getpid());
    StartTime = ReadClock();
    MergedUpTo = StartTime;
    for (uint32_t cpu : Reader.CpuNumbers()) {
        LastRead[cpu] = StartTime;
    }
    ListedBuffer = 0;
    Stats.Records.store(0);
    Stats.Written.store(0);
    Stats.Lost.store(0);
    Stats.Pages.store(0);
    Stats.ReaderCpuNs.store(0);
    Stats.CaptureNs.store(0);

    // The images there are now, listed before any kernel event.
    if (Groups.Images) {
        for (const KernelImage& image : ReadKernelImages()) {
            AnnounceImage(StartTime, ImageListedType, image);
        }
        if (Groups.Dpcs) {
            for (uint32_t vec = 0; vec < SoftirqCount; ++vec) {
                AnnounceImage(StartTime, ImageListedType, KernelImage{SoftirqRoutine(vec), MadeUpImageSize, SoftirqNames[vec]});
            }
        }
        if (Groups.Interrupts) {
            for (uint32_t i = 0; i < VectorCount; ++i) {
                AnnounceImage(StartTime, ImageListedType, KernelImage{VectorRoutine(i), MadeUpImageSize, VectorNames[i]});
            }
        }
    }
    Modules = ReadModules();
    // A capture whose switch-on failed would record nothing while it
    // reports success.
    if (const int error = Instance.Write("tracing_on", "1"); error != 0) {
        Reader.Close();
        Waiter.Close();
        Instance.Remove();
        Handle = 0;
        return StartStatusOf(error);
    }
    StopRequested = false;
    StopAt = UINT64_MAX;
    ReaderStopAt = UINT64_MAX;
    PastStop.assign(Reader.CpuSlots(), 0);
    try {
        ReaderThread = std::thread([this] { Run(); });
    } catch (...) {
        Reader.Close();
        Waiter.Close();
        Instance.Remove();
        Handle = 0;
        return ERROR_NO_SYSTEM_RESOURCES;
    }
    return ERROR_SUCCESS;
}

// A new instance for the capture, set up and its readers open.
ULONG TracefsKernelSource::MakeInstance(const std::string& tracefs)
{
    RemoveKeptInstance();
    FinishInstanceRemoval();  // its name is the one a new instance takes
    NoteInstanceFilesMayBeOpen();
    RemoveStaleInstances(tracefs);
    // An instance of ours that an earlier start could not remove is taken
    // over here, its lock being free. One that is gone or going by the time
    // it is set up (another process's removal took it) is made again.
    int error = 0;
    const auto retryUntil = std::chrono::steady_clock::now() + SetUpRetryBound;
    for (int attempt = 0; attempt < MinSetUpAttempts || std::chrono::steady_clock::now() < retryUntil; ++attempt) {
        const ULONG result = Instance.Create(tracefs);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        error = SetUpInstance(tracefs);
        if (error == 0) {
            break;
        }
        Reader.Close();
        Waiter.Close();
        Instance.Remove();
        if (!IsTransient(error)) {
            break;
        }
    }
    if (error != 0) {
        return StartStatusOf(error);
    }
    ConfiguredMapper.reset(new KernelEventMapper(*Mapper));
    return ERROR_SUCCESS;
}

// The kept instance, when it records what this capture asks for and is
// still there; its mapper as it was set up, before any record.
bool TracefsKernelSource::ReuseKeptInstance()
{
    if (!Kept || ConfiguredMapper == nullptr || std::memcmp(&KeptGroups, &Groups, sizeof Groups) != 0 ||
        ConfiguredMapper->RecordsWaits() != KernelWaitsRecorded.load(std::memory_order_relaxed) ||
        access((Instance.Directory() + "/tracing_on").c_str(), W_OK) != 0) {
        return false;
    }
    Kept = false;
    Mapper.reset(new KernelEventMapper(*ConfiguredMapper));
    return true;
}

// The kept instance goes, in the background.
void TracefsKernelSource::RemoveKeptInstance()
{
    if (!Kept) {
        return;
    }
    Kept = false;
    Waiter.Close();
    std::vector<int> openFiles = Reader.ReleaseFiles();
    std::string instance = Instance.Release(openFiles);
    RemoveInstanceInBackground(std::move(instance), std::move(openFiles));
    OwnerProcessId = 0;
}

// Events, clock and buffer size of the instance just made, and its readers
// open: 0, or the errno of the step that failed.
int TracefsKernelSource::SetUpInstance(const std::string&)
{
    if (ksv_fault::ShouldFail(ksv_fault::KernelInstanceSetUp)) {
        return ENOENT;
    }
    Mapper.reset(new KernelEventMapper(Groups));
    Mapper->RecordWaits(KernelWaitsRecorded.load(std::memory_order_relaxed));
    // The instance's own event formats (the same as the top level's), which
    // a user who owns the instance may read where the top level is root's.
    const std::vector<std::string> events = Mapper->Configure(Instance.Directory() + "/events");
    const bool wanted = Groups.ContextSwitches || Groups.Interrupts || Groups.Dpcs;
    if (wanted && events.empty()) {
        return ENOSYS;
    }
    int error = Instance.Write("tracing_on", "0");
    error = error != 0 ? error : Instance.Write("buffer_size_kb", RingBufferKb);
    error = error != 0 ? error : Instance.Write("trace_clock", "mono");
    for (const std::string& event : events) {
        error = error != 0 ? error : Instance.Write(("events/" + event + "/enable").c_str(), "1");
    }
    error = error != 0 ? error : Reader.Open(Instance.Directory(), RingPageBytes(Instance.Directory()));
    if (error == 0 && !StartWaiting()) {
        error = errno != 0 ? errno : ENOMEM;
    }
    return error;
}

void TracefsKernelSource::Stop()
{
    std::lock_guard<std::mutex> lock(Lock);
    ForgetAfterFork();
    if (Handle == 0) {
        return;
    }
    // Tracing off first, off this thread (see instance_removal.h); until it
    // is, what the CPUs stamp after this moment is left out of the capture.
    const uint64_t stopAt = ReadClock();
    SwitchTracingOffInBackground(Instance.Directory());
    {
        std::lock_guard<std::mutex> wake(WakeLock);
        StopRequested = true;
        StopAt = stopAt;
    }
    Waiter.Wake();
    if (ReaderThread.joinable()) {
        ReaderThread.join();
    }
    // Every event is in the session by now. The instance is kept, with its
    // files, for the next start.
    Kept = true;
    KeptGroups = Groups;
    Mapper.reset();
    Queues.clear();
    LastRead.clear();
    Handle = 0;
}

void TracefsKernelSource::Release()
{
    std::lock_guard<std::mutex> lock(Lock);
    ForgetAfterFork();
    if (Handle == 0) {
        RemoveKeptInstance();
    }
}

void TracefsKernelSource::Run()
{
    pthread_setname_np(pthread_self(), "kestov-kernel");
    uint64_t nextModulePoll = StartTime + ModulePollNs;
    for (;;) {
        WaitForPages();
        {
            std::lock_guard<std::mutex> wake(WakeLock);
            if (StopRequested) {
                ReaderStopAt = StopAt;
                break;
            }
        }
        const uint64_t now = ReadClock();
        ReadPages();
        if (Groups.Images && now >= nextModulePoll) {
            PollModules(true);
            nextModulePoll = now + ModulePollNs;
        }

        Merge(MergeWatermark(now));
        WakeWriterIfSealed();
        Stats.ReaderCpuNs.store(ThreadCpuNs(), std::memory_order_relaxed);
        Stats.CaptureNs.store(ReadClock() - StartTime, std::memory_order_relaxed);
    }
    // What each CPU stamped up to the stop still goes in: it is read up to
    // its first later record (OnRecord), or until it has nothing more. Its
    // tracing is being switched off meanwhile, so that the CPUs stop adding
    // what would only be read to be left out.
    for (int round = 0; round < MaxDrainRounds; ++round) {
        const size_t pages = Reader.ReadReady(OnPage, this, MaxPagesPerRead, &PastStop);
        Stats.Pages.fetch_add(pages, std::memory_order_relaxed);
        if (pages == 0) {
            break;
        }
    }
    Merge(UINT64_MAX);
    WakeWriterIfSealed();
    Stats.ReaderCpuNs.store(ThreadCpuNs(), std::memory_order_relaxed);
    Stats.CaptureNs.store(ReadClock() - StartTime, std::memory_order_relaxed);
}

// The watermark where the kernel has one (buffer_percent); without it the
// wait is a fixed period.
bool TracefsKernelSource::StartWaiting()
{
    const bool watermark = Instance.Write("buffer_percent", WakePercent) == 0;
    RecordsSinceWriterLook = 0;
    WriterWokenAtBuffer = 0;
    WriteFoundNoBuffer = false;
    return Waiter.Open(Reader.Descriptors(), watermark);
}

void TracefsKernelSource::WaitForPages()
{
    Waiter.Wait(Waiter.OnReadiness() ? MaxWaitMs : PollIntervalMs);
}

// The session's writer thread, once woken by us, leaves its buffers to our
// wakes: it is woken when the buffer we write into is another than at the
// last wake (the one before was sealed and waits to be written; a flush's
// new buffer costs a wake for nothing), or a record found no buffer (it
// installs one). This is no engine thread: a system call costs nobody here.
void TracefsKernelSource::WakeWriterIfSealed()
{
    RecordsSinceWriterLook = 0;
    const uint64_t buffer = KernelBufferPlace(Handle).Buffer;
    if (buffer == WriterWokenAtBuffer && buffer != 0 && !WriteFoundNoBuffer) {
        return;
    }
    RequestService(ControlOf(HandleSlot(Handle)));
    WriterWokenAtBuffer = buffer;
    WriteFoundNoBuffer = false;
}

void TracefsKernelSource::ReadPages()
{
    Stats.Pages.fetch_add(Reader.ReadReady(OnPage, this, MaxPagesPerRead), std::memory_order_relaxed);
}

void TracefsKernelSource::OnPage(void* context, uint32_t cpu, const uint8_t* page, size_t length)
{
    TracefsKernelSource& self = *static_cast<TracefsKernelSource*>(context);
    self.PageCpu = cpu;
    self.PageKept = false;
    const RingPageSummary summary = ParseRingPage(page, length, OnRecord, context);
    self.Stats.Records.fetch_add(summary.Records, std::memory_order_relaxed);
    // Losses on a page wholly another capture's (left in a kept instance,
    // or after the stop) are not this capture's.
    if (summary.LostBefore != 0 && self.PageKept) {
        self.Stats.Lost.fetch_add(summary.LostBefore, std::memory_order_relaxed);
        AddLost(SessionSlots[HandleSlot(self.Handle)], HandleGeneration(self.Handle), summary.LostBefore);
    }
}

void TracefsKernelSource::OnRecord(void* context, const RingRecord& record)
{
    TracefsKernelSource& self = *static_cast<TracefsKernelSource*>(context);
    if (record.Time < self.StartTime) {
        return;  // before the switch-on: the last capture's, in a kept instance
    }
    if (record.Time > self.ReaderStopAt) {
        self.PastStop[self.PageCpu] = 1;  // this CPU has nothing more of ours
        return;
    }
    self.PageKept = true;
    self.LastRead[self.PageCpu] = record.Time;
    Queue& queue = self.Queues[self.PageCpu];
    if (queue.Records.size() - queue.Head >= MaxQueuedPerCpu) {
        self.Stats.Lost.fetch_add(1, std::memory_order_relaxed);
        AddLost(SessionSlots[HandleSlot(self.Handle)], HandleGeneration(self.Handle), 1);
        return;
    }
    const size_t before = queue.Records.size();
    self.Mapper->Map(self.PageCpu, record, queue.Records);
    // An interrupt action's image comes with its first entry that we read,
    // which need not be its first in time: another CPU, read later, may have
    // run it earlier. Stamped as early as anything still to be merged, it
    // comes before every one of its ISRs.
    if (queue.Records.size() > before && queue.Records.back().Kind == KernelRecordKind::Image) {
        KernelRecord image = queue.Records.back();
        queue.Records.pop_back();
        image.Time = self.MergedUpTo;
        self.Queues[self.Queues.size() - 2].Records.push_back(image);
    }
}

void TracefsKernelSource::PollModules(bool announce)
{
    std::vector<KernelImage> now = ReadModules();
    const uint64_t time = ReadClock();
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

void TracefsKernelSource::AnnounceImage(uint64_t time, uint8_t type, const KernelImage& image)
{
    Mapper->Images.push_back(image);
    KernelRecord record{};
    record.Time = time;
    record.Kind = KernelRecordKind::Image;
    record.ImageType = type;
    record.Image = static_cast<uint32_t>(Mapper->Images.size() - 1);
    Queues.back().Records.push_back(record);
}

// A circular log file drops its oldest buffers, and the images listed at the
// start with them: so every buffer begins with the images known so far,
// stamped like its first event and ahead of it, and whatever stretch the
// file keeps, every routine finds its image. False when no buffer is free:
// the record must then not be written, since the session's writer may
// install a buffer between this look and the write, and the record would
// begin that buffer ahead of its images.
bool TracefsKernelSource::ListImagesAtBufferStart(uint64_t time, size_t recordBytes)
{
    const BufferPlace place = KernelBufferPlace(Handle);
    const bool fits = place.Buffer != 0 && place.Room >= AlignRecord(static_cast<uint32_t>(recordBytes));
    // A record stamped before the listing of its buffer (a CPU's events
    // that came after the merge had to go on without them, see
    // MergeWatermark) sorts ahead of that listing, and, in the second
    // buffer a wrapped file keeps, ahead of the first one's too: before any
    // image. It begins a buffer of its own, listed at its time.
    const bool early = place.Buffer == ListedBuffer && time < ListedTime;
    if (fits && place.Buffer == ListedBuffer && !early) {
        return true;
    }
    // The record would begin a buffer, or the facility opened one (a flush,
    // or the writer after the pool ran out) that holds nothing of ours yet:
    // the images go there first.
    if ((!fits || early) && !OpenKernelBuffer(Handle)) {
        return false;
    }
    HeldPayload.swap(Payload);
    ListingLost = false;
    RelistImages(time);
    Payload.swap(HeldPayload);
    // A listing cut short by the pool is made again in the next buffer.
    ListedBuffer = ListingLost ? 0 : KernelBufferPlace(Handle).Buffer;
    ListedTime = time;
    return true;
}

void TracefsKernelSource::RelistImages(uint64_t time)
{
    KernelRecord record{};
    record.Time = time;
    record.Kind = KernelRecordKind::Image;
    record.ImageType = ImageListedType;
    Listing = true;
    for (size_t i = 0; i < Mapper->Images.size(); ++i) {
        record.Image = static_cast<uint32_t>(i);
        if (!Write(record)) {
            break;
        }
    }
    Listing = false;
}

// The queue whose head comes next in time order (ties: the first queue),
// up to `watermark`. A CPU's events come in runs: the queues are looked at
// only when the run of the last one ends, at the head of the next best; and
// only those with records left up to the watermark (a few CPUs carry most
// events). Call StartMerge() first.
void TracefsKernelSource::StartMerge()
{
    RunQueue = nullptr;
    Active.clear();
    for (Queue& queue : Queues) {
        if (queue.Head < queue.Records.size()) {
            Active.push_back(&queue);
        }
    }
}

TracefsKernelSource::Queue* TracefsKernelSource::NextInTimeOrder(uint64_t watermark)
{
    if (RunQueue != nullptr && RunQueue->Head < RunQueue->Records.size()) {
        const uint64_t time = RunQueue->Records[RunQueue->Head].Time;
        if (time <= watermark && (time < RunBound || (time == RunBound && RunWinsTies))) {
            return RunQueue;
        }
    }
    Queue* best = nullptr;
    Queue* second = nullptr;
    size_t kept = 0;
    for (Queue* active : Active) {
        Queue& queue = *active;
        // Heads only move on and the watermark stays: such a queue is done.
        if (queue.Head == queue.Records.size() || queue.Records[queue.Head].Time > watermark) {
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

// A CPU's ring holds its events in time order and hands out only those
// committed, each after every one before it: once an event of a CPU is
// read, none of that CPU's earlier ones is still to come.
uint64_t TracefsKernelSource::MergeWatermark(uint64_t now) const
{
    uint64_t watermark = now;
    for (uint64_t last : LastRead) {
        watermark = last < watermark ? last : watermark;
    }
    const uint64_t floor = now > MaxHoldBackNs ? now - MaxHoldBackNs : 0;
    return watermark > floor ? watermark : floor;
}

void TracefsKernelSource::Merge(uint64_t watermark)
{
    StartMerge();
    if (watermark != UINT64_MAX && watermark > MergedUpTo) {
        MergedUpTo = watermark;
    }
    for (;;) {
        Queue* next = NextInTimeOrder(watermark);
        if (next == nullptr) {
            break;
        }
        const KernelRecord& record = next->Records[next->Head++];
        if (!Write(record)) {
            break;  // the session is over
        }
        if (++RecordsSinceWriterLook >= RecordsPerWriterLook) {
            WakeWriterIfSealed();
        }
    }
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

bool TracefsKernelSource::Write(const KernelRecord& record)
{
    EVENT_TRACE_HEADER header;
    std::memset(&header, 0, sizeof header);
    header.Flags = WNODE_FLAG_TRACED_GUID;
    header.ThreadId = record.ThreadId;
    header.TimeStamp.QuadPart = static_cast<LONGLONG>(record.Time);
    switch (record.Kind) {
    case KernelRecordKind::ContextSwitch: {
        // The wait time, C-state and ideal processor, which Linux does not
        // tell, stay zero.
        header.Guid = ThreadClassGuid;
        header.Class.Type = ContextSwitchEventType;
        header.Class.Version = 2;
        ContextSwitchPayload payload{};
        payload.NewThreadId = record.ThreadId;
        payload.OldThreadId = record.OldThreadId;
        payload.NewThreadPriority = record.NewThreadPriority;
        payload.OldThreadPriority = record.OldThreadPriority;
        payload.OldThreadState = record.OldThreadState;
        payload.OldThreadWaitMode = record.OldThreadWaitMode;
        payload.OldThreadWaitReason = record.OldThreadWaitReason;
        SetPayload(Payload, payload);
        break;
    }
    case KernelRecordKind::ReadyThread: {
        header.Guid = ThreadClassGuid;
        header.Class.Type = ReadyThreadEventType;
        header.Class.Version = 2;
        ReadyThreadPayload payload{};
        payload.TThreadId = record.OldThreadId;
        payload.TargetProcessor = record.Image;
        SetPayload(Payload, payload);
        break;
    }
    case KernelRecordKind::ThreadName: {
        header.Guid = ThreadClassGuid;
        header.Class.Type = ThreadNameEventType;
        header.Class.Version = 2;
        SetThreadNamePayload(Mapper->Names[record.Image]);
        Mapper->ReleaseName(record.Image);
        break;
    }
    case KernelRecordKind::Interrupt: {
        header.Guid = PerfInfoClassGuid;
        header.Class.Type = IsrEventType;
        header.Class.Version = 2;
        IsrPayload payload{};
        payload.InitialTime = record.InitialTime;
        payload.Routine = record.Routine;
        payload.ReturnValue = 1;
        payload.Vector = record.Vector;
        SetPayload(Payload, payload);
        break;
    }
    case KernelRecordKind::Dpc:
    case KernelRecordKind::TimerDpc: {
        header.Guid = PerfInfoClassGuid;
        header.Class.Type = record.Kind == KernelRecordKind::Dpc ? DpcEventType : TimerDpcEventType;
        header.Class.Version = 2;
        DpcPayload payload{};
        payload.InitialTime = record.InitialTime;
        payload.Routine = record.Routine;
        SetPayload(Payload, payload);
        break;
    }
    case KernelRecordKind::Image: {
        if (!Groups.Images) {
            return true;
        }
        // Version 3, 64-bit; DefaultBase is the load address. The UTF-16
        // file name follows the fixed fields.
        const KernelImage& image = Mapper->Images[record.Image];
        header.Guid = ImageClassGuid;
        header.Class.Type = record.ImageType;
        header.Class.Version = 3;
        const size_t units = image.Name.size() < 255 ? image.Name.size() : 255;
        ImagePayloadV3_64 payload{};
        payload.ImageBase = image.Base;
        payload.ImageSize = image.Size;
        payload.DefaultBase = image.Base;
        SetPayload(Payload, payload, (units + 1) * sizeof(uint16_t));
        for (size_t i = 0; i < units; ++i) {
            // Interrupt and module names are ASCII.
            const auto unit = static_cast<uint16_t>(static_cast<unsigned char>(image.Name[i]));
            std::memcpy(Payload.data() + sizeof payload + i * sizeof unit, &unit, sizeof unit);
        }
        break;
    }
    }
    if (Groups.Images && !Listing && !ListImagesAtBufferStart(record.Time, sizeof header + Payload.size())) {
        CountKernelEventLost(Handle);
        Stats.Lost.fetch_add(1, std::memory_order_relaxed);
        WriteFoundNoBuffer = true;
        return true;
    }
    const ULONG result =
        WriteKernelEvent(Handle, header, record.Processor, Payload.data(), static_cast<uint32_t>(Payload.size()));
    if (result == ERROR_INVALID_HANDLE) {
        return false;
    }
    if (result == ERROR_SUCCESS) {
        Stats.Written.fetch_add(1, std::memory_order_relaxed);
    } else {
        Stats.Lost.fetch_add(1, std::memory_order_relaxed);
        WriteFoundNoBuffer = true;
        ListingLost = ListingLost || Listing;
    }
    return true;
}

// A thread's name: the process and the thread, its name, then the
// scheduling class and the process's name (see ThreadNameTail).
void TracefsKernelSource::SetThreadNamePayload(const KernelThreadName& name)
{
    SetPayload(Payload, ThreadNamePayload{name.Facts.ProcessId, name.ThreadId});
    AppendWide(Payload, name.Comm, sizeof name.Comm);
    const ThreadNameTail tail{name.Facts.Policy, name.Facts.Priority};
    const auto* bytes = reinterpret_cast<const uint8_t*>(&tail);
    Payload.insert(Payload.end(), bytes, bytes + sizeof tail);
    AppendWide(Payload, name.Facts.ProcessName.c_str(), name.Facts.ProcessName.size());
}

void TracefsKernelSource::Read(ksv_test::KernelSourceStatistics& out) const
{
    out.RecordsRead = Stats.Records.load();
    out.EventsWritten = Stats.Written.load();
    out.EventsLost = Stats.Lost.load();
    out.PagesRead = Stats.Pages.load();
    out.ReaderCpuNanoseconds = Stats.ReaderCpuNs.load();
    out.CaptureNanoseconds = Stats.CaptureNs.load();
}

}  // namespace

KernelEventSource& RealKernelSource()
{
    return TheRealSource();
}

void RecordKernelWaits(bool record)
{
    KernelWaitsRecorded.store(record, std::memory_order_relaxed);
}

void ReadKernelSourceStatistics(ksv_test::KernelSourceStatistics& statistics)
{
    TheRealSource().Read(statistics);
}

ULONG KernelTracingStatus()
{
    const std::string tracefs = FindTracefs();
    return !tracefs.empty() && access((tracefs + "/instances").c_str(), W_OK | X_OK) == 0 ? ERROR_SUCCESS
                                                                                          : ERROR_ACCESS_DENIED;
}

}  // namespace ksv_etw
