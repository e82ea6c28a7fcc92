// The kernel logger session on the Linux kernel, at the facility's API:
// what it records, in which order, for which groups, who may start it, and
// that its tracefs instance goes away.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "events/kernel_events.h"
#include "support/kernel_tracing.h"
#include "support/temp_folder.h"
#include "support/trace_clock.h"
#include "support/trace_reading.h"
#include "support/trace_session.h"

namespace {

using namespace ksv_support;

const GUID ThreadGuid = AsGuid<GUID>(ThreadClass);
const GUID PerfInfoGuid = AsGuid<GUID>(PerfInfoClass);
const GUID ImageGuid = AsGuid<GUID>(ImageLoadClass);
const std::u16string KernelLogger = u"NT Kernel Logger";

template <typename T>
T At(const ReadEvent& event, size_t offset)
{
    T value{};
    if (offset + sizeof value <= event.Data.size()) {
        std::memcpy(&value, event.Data.data() + offset, sizeof value);
    }
    return value;
}

std::string ImageName(const ReadEvent& event)
{
    std::string name;
    for (size_t at = sizeof(ImagePayloadV3_64); at + 2 <= event.Data.size(); at += 2) {
        const uint16_t unit = At<uint16_t>(event, at);
        if (unit == 0) {
            break;
        }
        name.push_back(static_cast<char>(unit));
    }
    return name;
}

// Work that makes the kernel switch, interrupt and run softirqs: short
// sleeps, and file writes forced to the disk.
void Busy(const TempFolder& dir, std::chrono::milliseconds length)
{
    const auto end = std::chrono::steady_clock::now() + length;
    const std::string path = dir / "load";
    while (std::chrono::steady_clock::now() < end) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            char block[4096] = {1};
            (void)!write(fd, block, sizeof block);
            fsync(fd);
            close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}


// Two threads handing a byte back and forth through pipes, so that the kernel
// switches between them whatever else the machine does: some 30,000 switches
// a second, paced so that the kernel's rings keep up.
class SwitchStorm {
public:
    SwitchStorm()
    {
        if (pipe(Ping) != 0 || pipe(Pong) != 0) {
            return;
        }
        Echo = std::thread([this] {
            char byte = 0;
            while (read(Ping[0], &byte, 1) == 1 && write(Pong[1], &byte, 1) == 1) {
            }
        });
        Drive = std::thread([this] {
            char byte = 0;
            while (!Stop.load(std::memory_order_relaxed)) {
                for (int round = 0; round < 32; ++round) {
                    if (write(Ping[1], &byte, 1) != 1 || read(Pong[0], &byte, 1) != 1) {
                        return;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~SwitchStorm()
    {
        Stop = true;
        if (Drive.joinable()) {
            Drive.join();
        }
        if (Ping[1] >= 0) {
            close(Ping[1]);  // the echo's read ends
        }
        if (Echo.joinable()) {
            Echo.join();
        }
        for (int fd : {Ping[0], Pong[0], Pong[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    SwitchStorm(const SwitchStorm&) = delete;
    SwitchStorm& operator=(const SwitchStorm&) = delete;

private:
    int Ping[2] = {-1, -1};
    int Pong[2] = {-1, -1};
    std::atomic<bool> Stop{false};
    std::thread Echo;
    std::thread Drive;
};

// What a test does at a point of a capture.
struct CaptureHooks {
    std::function<void()> BeforeStop;
    std::function<void()> AfterStop;  // as soon as the stop returns
};

// The session's flags come from the block at start: set them first.
ReadResult CaptureWithFlags(const TempFolder& dir, ULONG enableFlags, std::chrono::milliseconds length, ULONG& status,
                            const SessionSettings& settings = {}, const CaptureHooks& hooks = {})
{
    const std::string file = dir / "kernel.etl";
    SessionProperties block = MakeBlock(file, settings);
    block.Properties()->EnableFlags = enableFlags;
    TRACEHANDLE handle = 0;
    // Another test program may hold the machine's kernel logger for a while.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        status = StartTraceW(&handle, KernelLogger.c_str(), block.Properties());
        if (status == ERROR_ALREADY_EXISTS) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    } while (status == ERROR_ALREADY_EXISTS && std::chrono::steady_clock::now() < until);
    if (status != ERROR_SUCCESS) {
        return ReadResult();
    }
    Busy(dir, length);
    if (hooks.BeforeStop) {
        hooks.BeforeStop();
    }
    EXPECT_EQ(ControlTraceW(handle, nullptr, block.Properties(), EVENT_TRACE_CONTROL_STOP),
              static_cast<ULONG>(ERROR_SUCCESS));
    if (hooks.AfterStop) {
        hooks.AfterStop();
    }
    return ReadTraces({file});
}

// ISRs whose routine lies in no image listed before them. A circular file
// may begin in the middle of a listing whose start it dropped: with
// `mayStartMidListing` ISRs are looked at only from the first listing that
// begins after the file's first other event (every buffer begins with one),
// so that an image loaded in the first buffer does not count as a listing.
size_t IsrsWithoutImage(const ReadResult& result, size_t& isrs, bool mayStartMidListing = false)
{
    std::vector<std::pair<uint32_t, uint32_t>> ranges;  // low 32 bits, as the analysis keeps them
    size_t without = 0;
    isrs = 0;
    bool sawOther = false;
    bool checking = !mayStartMidListing;
    for (const ReadEvent& event : result.Events) {
        if (event.IsLogfileHeader()) {
            continue;
        }
        if (event.Header.Guid == ImageGuid) {
            ranges.emplace_back(At<uint32_t>(event, offsetof(ImagePayloadV3_64, ImageBase)),
                                At<uint32_t>(event, offsetof(ImagePayloadV3_64, ImageSize)));
            checking = checking || (sawOther && event.Header.Class.Type == ImageListedEventType);
            continue;
        }
        sawOther = true;
        if (checking && event.Header.Guid == PerfInfoGuid && event.Header.Class.Type == IsrEventType &&
            !ranges.empty()) {
            ++isrs;
            const uint32_t routine = At<uint32_t>(event, offsetof(IsrPayload, Routine));
            bool found = false;
            for (const auto& range : ranges) {
                found = found || (range.first <= routine && routine <= range.first + range.second);
            }
            without += found ? 0 : 1;
        }
    }
    return without;
}

constexpr ULONG AllGroups = EVENT_TRACE_FLAG_CSWITCH | EVENT_TRACE_FLAG_INTERRUPT | EVENT_TRACE_FLAG_DPC |
                            EVENT_TRACE_FLAG_IMAGE_LOAD;

}  // namespace

TEST(KernelSession, RecordsTheKernelInTimeOrder)
{
    SKIP_WITHOUT_KERNEL_TRACING();
    kernel_test::RealKernelSource real;
    TempFolder dir;
    const uint32_t self = CurrentThreadId();
    const uint64_t before = ClockNow();
    ULONG status = 0;
    const ReadResult result = CaptureWithFlags(dir, AllGroups, std::chrono::milliseconds(600), status);
    const uint64_t after = ClockNow();
    ASSERT_EQ(status, static_cast<ULONG>(ERROR_SUCCESS));
    EXPECT_TRUE(kernel_test::InstanceGoesAway(getpid()));

    uint64_t previous = 0;
    bool ordered = true;
    bool selfSwitched = false;
    std::set<std::string> images;
    std::set<int> perfTypes;
    // Each processor's switches chain: one switches out the thread that the
    // one before it on the same processor switched in.
    std::map<USHORT, uint32_t> running;
    size_t chained = 0;
    size_t broken = 0;
    const auto processors = static_cast<USHORT>(sysconf(_SC_NPROCESSORS_CONF));
    ULONG lost = 0;
    for (const ReadEvent& event : result.Events) {
        if (event.IsLogfileHeader()) {
            lost += event.LogfileHeader().EventsLost;
            continue;
        }
        const uint64_t time = static_cast<uint64_t>(event.Header.TimeStamp.QuadPart);
        ordered = ordered && time >= previous && time >= before && time <= after;
        previous = time;
        if (event.Header.Guid == ThreadGuid && event.Header.Class.Type == ContextSwitchEventType) {
            const auto newThread = At<uint32_t>(event, offsetof(ContextSwitchPayload, NewThreadId));
            const auto oldThread = At<uint32_t>(event, offsetof(ContextSwitchPayload, OldThreadId));
            selfSwitched = selfSwitched || newThread == self || oldThread == self;
            const USHORT processor = event.BufferContext.ProcessorIndex;
            EXPECT_LT(processor, processors);
            const auto found = running.find(processor);
            if (found != running.end()) {
                ++(found->second == oldThread ? chained : broken);
            }
            running[processor] = newThread;
        } else if (event.Header.Guid == ImageGuid) {
            EXPECT_EQ(event.Header.Class.Version, 3u);
            images.insert(ImageName(event));
        } else if (event.Header.Guid == PerfInfoGuid) {
            perfTypes.insert(event.Header.Class.Type);
            EXPECT_LE(At<uint64_t>(event, offsetof(DpcPayload, InitialTime)), time) << "InitialTime after the end";
        }
    }
    EXPECT_TRUE(ordered) << "kernel events out of time order or outside the capture";
    EXPECT_TRUE(selfSwitched) << "no context switch of the sleeping test thread " << self;
    EXPECT_GT(chained, 0u);
    // A switch recorded on the wrong processor breaks two chains; the kernel
    // drops the odd switch unreported (a few in 50,000 seen), so a handful
    // of breaks is no fault of ours.
    if (lost == 0) {
        EXPECT_LT(broken * 200, chained) << broken << " switches do not follow their processor's previous one";
    }
    for (const char* name : {"NET_RX", "TIMER", "RCU", "local_timer"}) {
        EXPECT_EQ(images.count(name), 1u) << name;
    }
    EXPECT_EQ(perfTypes, (std::set<int>{IsrEventType, DpcEventType, TimerDpcEventType}));
    size_t isrs = 0;
    EXPECT_EQ(IsrsWithoutImage(result, isrs), 0u) << "every ISR routine lies in an image listed before it";
    EXPECT_GT(isrs, 0u);
}

// A stop keeps the instance, switched off, and the process's next capture
// takes it up again: that capture holds its own events, and none that the
// kernel recorded before its start. Such events are in the ring when the
// stop's switch-off lands late (it waits for a lock of tracefs); here the
// test switches the kept instance on a while itself.
TEST(KernelSession, ANextCaptureTakesUpTheKeptInstanceWithOnlyItsOwnEvents)
{
    SKIP_WITHOUT_KERNEL_TRACING();
    kernel_test::RealKernelSource real;
    TempFolder first;
    TempFolder second;
    ULONG status = 0;
    uint64_t before = 0;
    uint64_t after = 0;
    ReadResult result;
    {
        SwitchStorm storm;
        CaptureWithFlags(first, EVENT_TRACE_FLAG_CSWITCH, std::chrono::milliseconds(200), status);
        ASSERT_EQ(status, static_cast<ULONG>(ERROR_SUCCESS));
        EXPECT_TRUE(kernel_test::InstanceSwitchedOff(getpid())) << "the stop keeps the instance, switched off";
        const std::string tracingOn = kernel_test::InstanceOf(getpid()) / "tracing_on";
        std::ofstream(tracingOn) << "1";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ofstream(tracingOn) << "0";
        before = ClockNow();
        result = CaptureWithFlags(second, EVENT_TRACE_FLAG_CSWITCH, std::chrono::milliseconds(200), status);
        after = ClockNow();
    }
    ASSERT_EQ(status, static_cast<ULONG>(ERROR_SUCCESS));
    size_t switches = 0;
    size_t outside = 0;
    for (const ReadEvent& event : result.Events) {
        if (event.Header.Guid != ThreadGuid) {
            continue;
        }
        const uint64_t time = static_cast<uint64_t>(event.Header.TimeStamp.QuadPart);
        ++switches;
        outside += time < before || time > after ? 1 : 0;
    }
    EXPECT_GT(switches, 0u) << "the kept instance records again";
    EXPECT_EQ(outside, 0u) << "switches stamped outside the second capture";
    EXPECT_TRUE(kernel_test::InstanceGoesAway(getpid()));
}

TEST(KernelSession, ImagesOutliveTheStartOfACircularFile)
{
    SKIP_WITHOUT_KERNEL_TRACING();
    kernel_test::RealKernelSource real;
    TempFolder dir;
    SessionSettings small;
    small.MaximumFileSizeMB = 1;
    small.LogFileMode = EVENT_TRACE_FILE_MODE_CIRCULAR;
    // The library's kernel session's pool: a reader's wake may bring a burst
    // of many CPUs' rings at once.
    small.MinimumBuffers = 32;
    small.MaximumBuffers = 52;
    const uint64_t before = ClockNow();
    ULONG status = 0;
    ReadResult result;
    {
        // Enough switches to wrap the file well before the stop, on a quiet
        // machine too.
        SwitchStorm storm;
        result = CaptureWithFlags(dir, AllGroups, std::chrono::milliseconds(2000), status, small);
    }
    ASSERT_EQ(status, static_cast<ULONG>(ERROR_SUCCESS));
    uint64_t first = UINT64_MAX;
    for (const ReadEvent& event : result.Events) {
        if (!event.IsLogfileHeader()) {
            first = std::min<uint64_t>(first, static_cast<uint64_t>(event.Header.TimeStamp.QuadPart));
        }
    }
    if (first < before + 500000000ull) {
        GTEST_SKIP() << "too few kernel events on this machine to wrap a 1 MB file in 2 s";
    }
    // A lost event may be one of a listing's.
    ULONG lost = 0;
    for (const ReadEvent& event : result.Events) {
        lost += event.IsLogfileHeader() ? event.LogfileHeader().EventsLost : 0;
    }
    if (lost != 0) {
        GTEST_SKIP() << lost << " kernel events lost on this busy machine";
    }
    size_t isrs = 0;
    EXPECT_EQ(IsrsWithoutImage(result, isrs, true), 0u) << "the images listed at the start were overwritten";
    EXPECT_GT(isrs, 0u);
}

TEST(KernelSession, RecordsOnlyTheGroupsAskedFor)
{
    SKIP_WITHOUT_KERNEL_TRACING();
    kernel_test::RealKernelSource real;
    struct Case {
        const char* Name;
        ULONG Flags;
        bool Switches, Interrupts, Dpcs, Images;
    };
    const Case cases[] = {
        {"context switches", EVENT_TRACE_FLAG_CSWITCH, true, false, false, false},
        {"interrupts and images", EVENT_TRACE_FLAG_INTERRUPT | EVENT_TRACE_FLAG_IMAGE_LOAD, false, true, false, true},
        {"DPCs", EVENT_TRACE_FLAG_DPC, false, false, true, false},
    };
    for (const Case& c : cases) {
        TempFolder dir;
        ULONG status = 0;
        const ReadResult result = CaptureWithFlags(dir, c.Flags, std::chrono::milliseconds(300), status);
        ASSERT_EQ(status, static_cast<ULONG>(ERROR_SUCCESS)) << c.Name;
        bool switches = false, interrupts = false, dpcs = false, images = false;
        for (const ReadEvent& event : result.Events) {
            switches = switches || event.Header.Guid == ThreadGuid;
            interrupts = interrupts || (event.Header.Guid == PerfInfoGuid && event.Header.Class.Type == IsrEventType);
            dpcs = dpcs || (event.Header.Guid == PerfInfoGuid && event.Header.Class.Type != IsrEventType);
            images = images || event.Header.Guid == ImageGuid;
        }
        EXPECT_EQ(switches, c.Switches) << c.Name;
        EXPECT_EQ(interrupts, c.Interrupts) << c.Name;
        EXPECT_EQ(dpcs, c.Dpcs) << c.Name;
        EXPECT_EQ(images, c.Images) << c.Name;
    }
}

TEST(KernelSession, DeniedToAProcessThatMayNotTrace)
{
    auto startKernelLogger = [] {
        TempFolder dir;
        SessionProperties block = MakeBlock(dir / "kernel.etl");
        block.Properties()->EnableFlags = AllGroups;
        TRACEHANDLE handle = 0;
        const ULONG status = StartTraceW(&handle, KernelLogger.c_str(), block.Properties());
        if (status == ERROR_SUCCESS) {
            ControlTraceW(handle, nullptr, block.Properties(), EVENT_TRACE_CONTROL_STOP);
        }
        return status;
    };
    kernel_test::RealKernelSource real;
    if (ksv_test::KernelTracingStatus() != ERROR_SUCCESS) {
        EXPECT_EQ(startKernelLogger(), static_cast<ULONG>(ERROR_ACCESS_DENIED));
        return;
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "this user may trace the kernel and cannot become one who may not";
    }
    // A child that gives up root: as a user without elevation.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(3);
        }
        const ULONG status = startKernelLogger();
        _exit(status == ERROR_ACCESS_DENIED ? 0 : (status == ERROR_SUCCESS ? 1 : 2));
    }
    int wait = 0;
    ASSERT_EQ(waitpid(child, &wait, 0), child);
    ASSERT_TRUE(WIFEXITED(wait));
    EXPECT_EQ(WEXITSTATUS(wait), 0) << "1: started anyway, 2: another error, 3: could not drop root";
}

// A killed host's instance goes at the next start of any host: of one that
// makes an instance, and of one that takes up the instance its last stop
// kept (a long-running host starts no other way).
TEST(KernelSession, InstanceOfAKilledProcessIsRemovedAtTheNextStart)
{
    SKIP_WITHOUT_KERNEL_TRACING();
    kernel_test::RealKernelSource real;
    for (const bool keptInstance : {false, true}) {
        const char* const starter = keptInstance ? "a start that takes up a kept instance" : "a start that makes one";
        TempFolder dir;
        ULONG status = 0;
        if (keptInstance) {
            CaptureWithFlags(dir, EVENT_TRACE_FLAG_CSWITCH, std::chrono::milliseconds(50), status);
            ASSERT_EQ(status, static_cast<ULONG>(ERROR_SUCCESS));
            ASSERT_TRUE(kernel_test::InstanceSwitchedOff(getpid()));
        }
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            SessionProperties block = MakeBlock(dir / "child.etl");
            block.Properties()->EnableFlags = AllGroups;
            TRACEHANDLE handle = 0;
            const char started = StartTraceW(&handle, KernelLogger.c_str(), block.Properties()) == ERROR_SUCCESS ? 1 : 0;
            (void)!write(ready[1], &started, 1);
            pause();  // until killed
            _exit(0);
        }
        close(ready[1]);
        char started = 0;
        ASSERT_EQ(read(ready[0], &started, 1), 1);
        close(ready[0]);
        EXPECT_EQ(started, 1) << starter;
        EXPECT_TRUE(std::filesystem::exists(kernel_test::InstanceOf(child))) << starter;
        kill(child, SIGKILL);
        int wait = 0;
        ASSERT_EQ(waitpid(child, &wait, 0), child);
        EXPECT_TRUE(std::filesystem::exists(kernel_test::InstanceOf(child))) << "nobody removed it yet";

        CaptureWithFlags(dir, EVENT_TRACE_FLAG_CSWITCH, std::chrono::milliseconds(50), status);
        EXPECT_EQ(status, static_cast<ULONG>(ERROR_SUCCESS)) << starter;
        EXPECT_FALSE(std::filesystem::exists(kernel_test::InstanceOf(child))) << starter;
        EXPECT_TRUE(kernel_test::InstanceGoesAway(getpid())) << starter;
    }
}

// A forked child has copies of the instance's files (close-on-exec does
// nothing without an exec), which would keep the instance, and the owner's
// lock on it, for as long as the child lives. Forked during the capture it
// holds the readers' files and the lock; forked right after the stop, the
// files that the removal's thread is closing, or one that it opened a
// moment ago to switch the instance off. When the removal was quicker than
// the fork, the second case shows nothing and passes.
TEST(KernelSession, AChildForkedDuringOrRightAfterACaptureDoesNotKeepTheInstance)
{
    SKIP_WITHOUT_KERNEL_TRACING();
    kernel_test::RealKernelSource real;
    for (const bool duringCapture : {true, false}) {
        const char* const when = duringCapture ? "forked during the capture" : "forked right after the stop";
        TempFolder dir;
        int release[2];
        ASSERT_EQ(pipe(release), 0);
        pid_t child = -1;
        const auto forkChild = [&] {
            child = fork();
            if (child == 0) {
                close(release[1]);
                char byte = 0;
                (void)!read(release[0], &byte, 1);  // until the parent is done
                _exit(0);
            }
        };
        CaptureHooks hooks;
        (duringCapture ? hooks.BeforeStop : hooks.AfterStop) = forkChild;
        ULONG status = ERROR_SUCCESS;
        CaptureWithFlags(dir, EVENT_TRACE_FLAG_CSWITCH, std::chrono::milliseconds(50), status, {}, hooks);
        close(release[0]);
        EXPECT_EQ(status, static_cast<ULONG>(ERROR_SUCCESS)) << when;
        EXPECT_GT(child, 0) << when;
        EXPECT_TRUE(kernel_test::InstanceGoesAway(getpid())) << "the child keeps the instance: " << when;
        close(release[1]);
        int wait = 0;
        if (child > 0) {
            EXPECT_EQ(waitpid(child, &wait, 0), child) << when;
        }
    }
}

// Another process's start removes every instance of ours whose owner's
// lock is free, and a new instance has none until its owner takes it: such
// a sweep may remove it, or begin to, between the two. The start makes it
// again. A child does here what such a sweep does, to this process's
// instance only and every 10 ms, while this process starts and stops.
TEST(KernelSession, StartsWhileAnotherProcessSweepsItsNewInstance)
{
    SKIP_WITHOUT_KERNEL_TRACING();
    kernel_test::RealKernelSource real;
    const std::string instance = kernel_test::InstanceOf(getpid());
    const std::string lockFile = instance + "/tracing_on";
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    const pid_t sweeper = fork();
    ASSERT_GE(sweeper, 0);
    if (sweeper == 0) {
        close(done[1]);
        fcntl(done[0], F_SETFL, O_NONBLOCK);
        long removed = 0;
        char byte = 0;
        while (read(done[0], &byte, 1) < 0) {
            // A sweep every 10 ms, as hosts starting one after another
            // would make: a sweeper spinning on another processor would win
            // every race against the mkdir and the lock, which no start of
            // a real host meets.
            usleep(10000);
            const int fd = open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0) {
                continue;
            }
            const bool held = flock(fd, LOCK_EX | LOCK_NB) == 0;
            close(fd);
            removed += held && rmdir(instance.c_str()) == 0 ? 1 : 0;
        }
        _exit(removed > 255 ? 255 : static_cast<int>(removed));
    }
    close(done[0]);
    const int starts = 10;
    int failed = 0;
    for (int i = 0; i < starts; ++i) {
        TempFolder dir;
        ULONG status = ERROR_SUCCESS;
        CaptureWithFlags(dir, EVENT_TRACE_FLAG_CSWITCH, std::chrono::milliseconds(5), status);
        if (status != ERROR_SUCCESS) {
            ++failed;
            ADD_FAILURE() << "start " << i << " failed: " << status;
        }
    }
    close(done[1]);
    int wait = 0;
    ASSERT_EQ(waitpid(sweeper, &wait, 0), sweeper);
    ASSERT_TRUE(WIFEXITED(wait));
    if (failed == 0 && WEXITSTATUS(wait) == 0) {
        std::printf("the sweep never took a new instance in %d starts\n", starts);
    }
}

// The same sweep can take the new instance's name out of the tree after
// its lock was taken, which its set-up then finds: the instance is gone,
// at the set-up's first step or when it reads the ring pages' layout.
// Found once, the instance is made again and the capture starts; found at
// every attempt (four at least, for up to two seconds), the start gives up,
// says the instance was busy, and leaves nothing behind.
TEST(KernelSession, StartMakesTheInstanceAgainWhenItsSetUpFindsItGone)
{
    SKIP_WITHOUT_KERNEL_TRACING();
    kernel_test::RealKernelSource real;
    struct Case {
        ksv_test::FaultKind Kind;
        ksv_test::FaultMode Mode;
        ULONG Status;
    };
    const Case cases[] = {
        {ksv_test::FaultKind::KernelInstanceSetUp, ksv_test::FaultMode::Once, ERROR_SUCCESS},
        {ksv_test::FaultKind::KernelInstanceSetUp, ksv_test::FaultMode::Always, ERROR_BUSY},
        {ksv_test::FaultKind::KernelPageLayoutGone, ksv_test::FaultMode::Once, ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
        const bool once = c.Mode == ksv_test::FaultMode::Once;
        SCOPED_TRACE(c.Kind == ksv_test::FaultKind::KernelInstanceSetUp ? "at the first step" : "at the layout");
        TempFolder dir;
        ksv_test::FailNthCall(c.Kind, 1, c.Mode);
        ULONG status = ERROR_SUCCESS;
        const ReadResult result = CaptureWithFlags(dir, EVENT_TRACE_FLAG_CSWITCH, std::chrono::milliseconds(50), status);
        const unsigned long setUps = ksv_test::FaultCallCount(c.Kind);
        ksv_test::ClearFaults();
        EXPECT_EQ(status, c.Status) << (once ? "gone once" : "gone every time");
        if (once) {
            EXPECT_EQ(setUps, 2u) << "set-ups tried";
        } else {
            EXPECT_GE(setUps, 4u) << "set-ups tried";
        }
        EXPECT_TRUE(kernel_test::InstanceGoesAway(getpid()));
        if (once) {
            size_t switches = 0;
            for (const ReadEvent& event : result.Events) {
                switches += event.Header.Guid == ThreadGuid ? 1 : 0;
            }
            EXPECT_GT(switches, 0u) << "the instance made again records";
        }
    }
}

// A kernel that lays its ring pages out otherwise than the reader reads them
// (events/header_page) gets no capture rather than a misread one: the start
// says the kernel is not supported, at the first set-up (a retry would find
// the same), and leaves no instance behind.
TEST(KernelSession, StartRefusesRingPagesLaidOutOtherwise)
{
    SKIP_WITHOUT_KERNEL_TRACING();
    kernel_test::RealKernelSource real;
    TempFolder dir;
    ksv_test::FailNthCall(ksv_test::FaultKind::KernelPageLayout, 1, ksv_test::FaultMode::Always);
    ULONG status = ERROR_SUCCESS;
    CaptureWithFlags(dir, EVENT_TRACE_FLAG_CSWITCH, std::chrono::milliseconds(50), status);
    const unsigned long checks = ksv_test::FaultCallCount(ksv_test::FaultKind::KernelPageLayout);
    ksv_test::ClearFaults();
    if (status == ERROR_ALREADY_EXISTS) {
        GTEST_SKIP() << "another process holds the kernel logger";
    }
    EXPECT_EQ(status, static_cast<ULONG>(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(checks, 1u) << "layout checks";
    EXPECT_FALSE(std::filesystem::exists(dir / "kernel.etl")) << "the failed start's file";
    EXPECT_TRUE(kernel_test::InstanceGoesAway(getpid()));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SanitizedBuild = true;
#else
constexpr bool SanitizedBuild = false;
#endif

// A kernel logger whose sources fail to start after its file was made (the
// instance found gone at every set-up; too few descriptors for the ring
// readers) returns the error and removes the file it made: the caller never
// learns of the session, so nothing else would.
TEST(KernelSession, AFailedStartRemovesItsTraceFile)
{
    SKIP_WITHOUT_KERNEL_TRACING();
    kernel_test::RealKernelSource real;
    enum Outcome { Refused = 0, Started = 1, FileLeft = 2, LoggerBusy = 3 };
    const auto startIn = [](const TempFolder& dir) {
        const std::string file = dir / "kernel.etl";
        SessionProperties block = MakeBlock(file);
        block.Properties()->EnableFlags = EVENT_TRACE_FLAG_CSWITCH;
        TRACEHANDLE handle = 0;
        const ULONG status = StartTraceW(&handle, KernelLogger.c_str(), block.Properties());
        if (status == ERROR_SUCCESS) {
            ControlTraceW(handle, nullptr, block.Properties(), EVENT_TRACE_CONTROL_STOP);
            return Started;
        }
        if (status == ERROR_ALREADY_EXISTS) {
            return LoggerBusy;
        }
        return std::filesystem::exists(file) ? FileLeft : Refused;
    };
    {
        TempFolder dir;
        ksv_test::FailNthCall(ksv_test::FaultKind::KernelInstanceSetUp, 1, ksv_test::FaultMode::Always);
        const int outcome = startIn(dir);
        ksv_test::ClearFaults();
        if (outcome == LoggerBusy) {
            GTEST_SKIP() << "another process holds the kernel logger";
        }
        EXPECT_EQ(outcome, Refused) << "the instance gone at every set-up";
    }
    if (SanitizedBuild) {
        // The sanitizers' own runtime needs descriptors to report (the
        // process's maps), and under 8 it reports false faults of its own.
        GTEST_SKIP() << "RLIMIT_NOFILE 8 is left to the build without sanitizers";
    }
    TempFolder dir;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const rlimit eight{8, 8};
        _exit(setrlimit(RLIMIT_NOFILE, &eight) == 0 ? startIn(dir) : 99);
    }
    int wait = 0;
    ASSERT_EQ(waitpid(child, &wait, 0), child);
    ASSERT_TRUE(WIFEXITED(wait));
    if (WEXITSTATUS(wait) == LoggerBusy) {
        GTEST_SKIP() << "another process holds the kernel logger";
    }
    EXPECT_EQ(WEXITSTATUS(wait), Refused) << "under RLIMIT_NOFILE 8 (1: started after all, 2: its file was left)";
    EXPECT_TRUE(kernel_test::InstanceGoesAway(child));
}

TEST(KernelSession, InjectedSourceReplacesTheKernelWhenChosen)
{
    SKIP_WITHOUT_KERNEL_TRACING();
    TempFolder dir;
    const uint32_t payload[2] = {0x1234, 0x5678};
    const ksv_test::KernelEvent event = {ThreadGuid, ContextSwitchEventType, 0, 2, 0, 0, 0, payload, sizeof payload, 0};
    struct Case {
        bool Injected;
        ULONG InjectResult;
        bool InstanceDuring;
    };
    for (const Case& c : {Case{true, ERROR_SUCCESS, false}, Case{false, ERROR_WMI_INSTANCE_NOT_FOUND, true}}) {
        ksv_test::UseInjectedKernelSource(c.Injected);
        const std::string file = dir / "kernel.etl";
        SessionProperties block = MakeBlock(file);
        block.Properties()->EnableFlags = AllGroups;
        TRACEHANDLE handle = 0;
        ASSERT_EQ(StartTraceW(&handle, KernelLogger.c_str(), block.Properties()), static_cast<ULONG>(ERROR_SUCCESS));
        EXPECT_EQ(ksv_test::InjectKernelEvent(event), static_cast<ULONG>(c.InjectResult)) << c.Injected;
        EXPECT_EQ(std::filesystem::exists(kernel_test::InstanceOf(getpid())), c.InstanceDuring) << c.Injected;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ControlTraceW(handle, nullptr, block.Properties(), EVENT_TRACE_CONTROL_STOP);
        size_t kernelEvents = 0;
        for (const ReadEvent& read : ReadTraces({file}).Events) {
            kernelEvents += read.IsLogfileHeader() ? 0 : 1;
        }
        if (c.Injected) {
            EXPECT_EQ(kernelEvents, 1u) << "the injected event alone";
        } else {
            EXPECT_GT(kernelEvents, 1u) << "the kernel's events";
        }
    }
    ksv_test::UseInjectedKernelSource(true);
}
