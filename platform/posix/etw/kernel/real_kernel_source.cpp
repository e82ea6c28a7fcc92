// The kernel session's events from the Linux kernel itself.
//
// A tracefs instance of this process's own records sched_switch, the
// interrupt handlers and vectors, softirqs and hrtimer expiries on the
// "mono" trace clock, which is CLOCK_MONOTONIC in nanoseconds: the
// facility's own clock, so kernel and host events merge in true order.
//
// The source sets the instance up and keeps it; its reader thread
// (kernel_reader_thread.h) reads the CPUs' ring pages, merges their records
// in time order (kernel_record_merge.h) and writes them in the Windows
// kernel's layout (kernel_record_writer.h). What does not fit is counted as
// lost: the kernel's own overruns (its ring buffers have a fixed size), the
// per-CPU queues when they are full, and the session's buffers when none is
// free.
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
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/posix/etw/facility/kernel_event_source.h"
#include "platform/posix/etw/kernel/instance_files_in_child.h"
#include "platform/posix/etw/kernel/instance_removal.h"
#include "platform/posix/etw/kernel/kernel_event_mapper.h"
#include "platform/posix/etw/kernel/kernel_reader_thread.h"
#include "platform/posix/etw/kernel/ring_page_header.h"
#include "platform/posix/etw/kernel/tracefs_format.h"
#include "platform/posix/etw/kernel/tracefs_instance.h"
#include "platform/posix/etw/kernel/tracefs_reader.h"
#include "platform/posix/etw/kernel/tracefs_wait.h"
#include "platform/posix/fault_injection.h"
#include "platform/posix/test_interface.h"

namespace ksv_etw {

namespace {

// The reader wakes when a CPU's buffer is this full (buffer_percent).
constexpr const char* WakePercent = "10";
constexpr const char* RingBufferKb = "1024";  // per CPU

std::atomic<bool> KernelWaitsRecorded{true};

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
    case ENOSYS:   // none of the tracepoints asked for
    case EINVAL:   // a clock or setting this kernel does not know
    case ENOEXEC:  // ring pages laid out otherwise than the reader reads them
        return ERROR_NOT_SUPPORTED;
    case ENOENT:
    case ENODEV:
    case EBUSY:
        return ERROR_BUSY;  // still so after every attempt
    default:
        return ERROR_GEN_FAILURE;
    }
}

class TracefsKernelSource final : public KernelEventSource {
public:
    ULONG MayStart() override;
    ULONG Start(const KernelSessionInfo& session) override;
    void Stop() override;
    void Release() override;
    void Read(ksv_test::KernelSourceStatistics& out) const;

private:
    ULONG StartLocked(const KernelSessionInfo& session);
    int SetUpInstance(const std::string& tracefs);
    ULONG MakeInstance(const std::string& tracefs);
    bool ReuseKeptInstance();
    void RemoveKeptInstance();
    void ForgetAfterFork();
    bool StartWaiting();
    int CheckPageLayout();
    ULONG Abandon(ULONG status);

    std::mutex Lock;  // Start and Stop
    uint32_t OwnerProcessId = 0;
    TRACEHANDLE Handle = 0;
    KernelGroups Groups{};
    TracefsInstance Instance;
    TracefsReader Reader;
    TracefsWait Waiter;
    std::unique_ptr<KernelEventMapper> Mapper;
    // The instance kept from the last capture, switched off, its files open
    // and its lock held; the groups it records and its mapper as set up.
    bool Kept = false;
    KernelGroups KeptGroups{};
    std::unique_ptr<KernelEventMapper> ConfiguredMapper;
    KernelReaderThread ReaderThread;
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
        ReaderThread.ForgetAfterFork();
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
        return Abandon(ERROR_NOT_ENOUGH_MEMORY);
    }
}

ULONG TracefsKernelSource::Abandon(ULONG status)
{
    Reader.Close();
    Waiter.Close();
    Instance.Remove();
    Handle = 0;
    return status;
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
    Handle = session.Handle;
    OwnerProcessId = static_cast<uint32_t>(getpid());
    ReaderThread.Prepare(KernelCapture{Handle, Groups, &Reader, &Waiter, Mapper.get()});
    // A capture whose switch-on failed would record nothing while it
    // reports success.
    if (const int error = Instance.Write("tracing_on", "1"); error != 0) {
        return Abandon(StartStatusOf(error));
    }
    if (!ReaderThread.Start()) {
        return Abandon(ERROR_NO_SYSTEM_RESOURCES);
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
    error = error != 0 ? error : CheckPageLayout();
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

// 0 when the instance's ring pages are laid out as ParseRingPage reads
// them, else ENOEXEC: a capture that would misread every page is refused.
// A description that cannot be read says nothing of the layout: the read's
// errno, as any other set-up step gives (an instance that a sweep took is
// made again).
int TracefsKernelSource::CheckPageLayout()
{
    std::string path = Instance.Directory() + "/events/header_page";
    if (ksv_fault::ShouldFail(ksv_fault::KernelPageLayoutGone)) {
        path += ".gone";  // read as a removed instance's would be: no such file
    }
    errno = 0;
    std::string headerPage = ReadSmallFile(path);
    if (errno != 0) {
        return errno;
    }
    if (ksv_fault::ShouldFail(ksv_fault::KernelPageLayout)) {
        headerPage.clear();
    }
    return CheckRingPageLayout(headerPage) == RingPageLayoutFault::None ? 0 : ENOEXEC;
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
    const uint64_t stopAt = ReadSessionClock();
    SwitchTracingOffInBackground(Instance.Directory());
    ReaderThread.Stop(stopAt);
    // Every event is in the session by now. The instance is kept, with its
    // files, for the next start.
    Kept = true;
    KeptGroups = Groups;
    Mapper.reset();
    ReaderThread.Clear();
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

// The watermark where the kernel has one (buffer_percent); without it the
// wait is a fixed period.
bool TracefsKernelSource::StartWaiting()
{
    const bool watermark = Instance.Write("buffer_percent", WakePercent) == 0;
    return Waiter.Open(Reader.Descriptors(), watermark);
}

void TracefsKernelSource::Read(ksv_test::KernelSourceStatistics& out) const
{
    ReaderThread.Read(out);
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
