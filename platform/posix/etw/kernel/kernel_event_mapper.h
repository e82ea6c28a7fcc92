// Turns raw tracefs records of one CPU into the kernel logger's events:
// sched_switch into a context switch with the old thread's state in
// Windows's terms, sched_waking into a ready-thread event, the first sight
// of a thread, and of a new name of it, into a name event, a handler's
// entry and exit into one
// ISR, DPC (softirq) or timer DPC (hrtimer expiry) event stamped at the exit
// with the entry time as InitialTime, and the first appearance of an
// interrupt action into an image of its name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "events/kernel_events.h"
#include "platform/posix/etw/kernel/kernel_image_map.h"
#include "platform/posix/etw/kernel/ring_page.h"
#include "platform/posix/etw/kernel/thread_facts.h"
#include "platform/posix/etw/kernel/tracefs_format.h"

namespace ksv_etw {

// The event groups a kernel session asked for.
struct KernelGroups {
    bool ContextSwitches;
    bool Interrupts;
    bool Dpcs;  // softirqs and hrtimer expiries
    bool Images;
};

enum class KernelRecordKind : uint8_t { ContextSwitch, Interrupt, Dpc, TimerDpc, Image, ReadyThread, ThreadName };

// A thread seen for the first time, until its name event is written.
struct KernelThreadName {
    uint32_t ThreadId;
    char Comm[16];  // the kernel's name, zero-padded
    ThreadFacts Facts;
};

// Image event types: listed at the start of the capture, or loaded during it.
constexpr uint8_t ImageListedType = ImageListedEventType;
constexpr uint8_t ImageLoadedType = ImageLoadEventType;

struct KernelRecord {
    uint64_t Time;
    uint64_t InitialTime;  // ISR and DPCs: when the routine began
    uint64_t Routine;      // ISR and DPCs
    // Context switch: the new thread; ready thread: the waker; thread name:
    // the thread; else the interrupted one.
    uint32_t ThreadId;
    uint32_t OldThreadId;  // context switch; ready thread: the woken thread
    // Image: index into KernelEventMapper::Images; thread name: into Names;
    // ready thread: the woken thread's target processor.
    uint32_t Image;
    uint16_t Vector;       // ISR: the irq line
    uint16_t Processor;    // the CPU that recorded it; images: 0
    uint8_t ImageType;
    KernelRecordKind Kind;
    // Context switch: the old thread's state, wait mode and wait reason as
    // Windows records them, and both priorities (the kernel's prio).
    int8_t OldThreadState;
    int8_t OldThreadWaitMode;
    int8_t OldThreadWaitReason;
    uint8_t OldThreadPriority;
    uint8_t NewThreadPriority;
};

class KernelEventMapper {
public:
    // `lookup` tells of a thread seen for the first time, `own` whether it
    // is the capturing process's (tests give their own; null lookup:
    // nothing beyond the tracepoints).
    explicit KernelEventMapper(const KernelGroups& groups, ThreadFactsLookup lookup = &ReadThreadFacts,
                               OwnThreadTest own = &IsOwnThread)
        : Groups(groups), Lookup(lookup), Own(own)
    {
    }

    // Learns, from the format files under `eventsDirectory`, every event that
    // the groups need. Returns the "system/name" of each event learnt, the
    // ones to enable; empty when a group's events are missing.
    std::vector<std::string> Configure(const std::string& eventsDirectory);
    // Learns one event's layout (for Configure, and for tests); false when
    // the format lacks a field the mapping reads.
    bool Learn(const char* system, const char* name, const TraceEventFormat& format);

    // Maps one raw record from `cpu`, appending what it gives to `out`.
    void Map(uint32_t cpu, const RingRecord& record, std::vector<KernelRecord>& out);

    // Off: switches with their thread ids alone, no wake-ups, no names (a
    // baseline of what the rest costs). Before Configure.
    void RecordWaits(bool record) { Waits = record; }
    bool RecordsWaits() const { return Waits; }

    // Images announced so far; Image records index into it.
    std::vector<KernelImage> Images;
    // Names of threads not yet written; ThreadName records index into it
    // and give their slot back once written.
    std::vector<KernelThreadName> Names;
    void ReleaseName(uint32_t slot) { FreeNames.push_back(slot); }

    // New threads looked up in /proc per second of trace time, at most,
    // beside the capturing process's own (always looked up). The others
    // are named from the tracepoints alone at first and wait, up to
    // MaxDeferredLookups of them, for a later second's budget; named anew
    // then if they still live.
    static constexpr uint32_t MaxLookupsPerSecond = 256;
    static constexpr uint32_t MaxDeferredLookups = 4096;
    // Deferred lookups dropped because the queue was full.
    uint64_t DroppedLookups() const { return Dropped; }
    // Thread ids the mapper keeps track of: below pid_max's ceiling.
    static constexpr uint32_t MaxThreadId = 1u << 22;

    uint64_t UnmatchedExits() const { return Unmatched; }

private:
    enum class Route : uint8_t { None, Switch, Waking, BlockIo, FileFault, IrqEntry, IrqExit, SoftirqEntry,
                                 SoftirqExit, HrtimerEntry, HrtimerExit, VectorEntry, VectorExit };
    // Where sched_switch and sched_waking keep what the routes' two
    // offsets do not hold; -1 for a field this kernel lacks.
    struct SwitchLayout {
        int16_t PrevComm = -1;
        int16_t PrevPriority = -1;
        int16_t PrevState = -1;
        uint8_t StateSize = 8;
        int16_t NextComm = -1;
        int16_t NextPriority = -1;
    };
    struct WakingLayout {
        int16_t Comm = -1;
        int16_t TargetCpu = -1;
    };
    // Per thread id: named already, and what its next uninterruptible wait
    // would be for: a fault on a file mapping since its last such wait, or
    // block I/O of its own (outside such a fault) since it last slept
    // interruptibly.
    enum : uint8_t { Named = 1, DiskCauseIo = 2, DiskCausePageIn = 4, DiskCauses = 6 };
    enum class OpenKind : uint8_t { IrqLine, Vector, Softirq, Hrtimer };
    struct RouteEntry {
        Route Kind = Route::None;
        uint8_t Index = 0;  // vector index
        int16_t First = -1;
        int16_t Second = -1;
        int16_t Pid = -1;
    };
    struct Open {
        OpenKind Kind;
        uint64_t Key;
        uint64_t Start;
        uint64_t Routine;
        uint32_t Vector;
    };
    static constexpr uint32_t MaxNesting = 16;
    struct CpuState {
        Open Stack[MaxNesting];
        uint32_t Depth = 0;
    };

    // Map's steps, by the record's route.
    void MapSwitch(uint32_t cpu, const RingRecord& record, const RouteEntry& route, KernelRecord& result,
                   std::vector<KernelRecord>& out);
    void MapWaking(uint32_t cpu, const RingRecord& record, const RouteEntry& route, KernelRecord& result,
                   std::vector<KernelRecord>& out);
    void NoteDiskCause(Route kind, uint32_t threadId);
    void EnterIrqLine(uint32_t cpu, const RingRecord& record, const RouteEntry& route, std::vector<KernelRecord>& out);
    void MapHandler(uint32_t cpu, const RingRecord& record, const RouteEntry& route, KernelRecord& result,
                    std::vector<KernelRecord>& out);

    void Push(uint32_t cpu, const Open& open);
    bool Pop(uint32_t cpu, OpenKind kind, uint64_t key, Open& found);
    uint8_t* ThreadState(uint32_t threadId);
    void SetOldState(int64_t state, uint8_t& flags, KernelRecord& record);
    void NoteThread(uint32_t threadId, const uint8_t* comm, uint64_t time, uint32_t cpu,
                    std::vector<KernelRecord>& out);
    uint32_t TakeNameSlot(uint32_t threadId, const void* comm);
    bool TakeLookup(uint64_t time);
    void Defer(uint32_t threadId, uint32_t hash, const char* comm);
    void LookUpDeferred(uint64_t time, uint32_t cpu, std::vector<KernelRecord>& out);
    static void EmitName(uint32_t slot, uint32_t threadId, uint64_t time, uint32_t cpu,
                         std::vector<KernelRecord>& out);

    KernelGroups Groups;
    bool Waits = true;
    ThreadFactsLookup Lookup;
    OwnThreadTest Own;
    SwitchLayout Switch;
    WakingLayout Waking;
    std::vector<uint8_t> Threads;       // by thread id
    std::vector<uint32_t> NameHashes;  // by thread id: of the name last given
    std::vector<uint32_t> FreeNames;
    uint64_t LookupSecond = 0;
    uint32_t LookupsThisSecond = 0;
    // A thread whose lookup waits: the name it had (its hash, to skip it
    // when renamed since: the new name was noted anew).
    struct DeferredLookup {
        uint32_t ThreadId;
        uint32_t Hash;
        char Comm[16];
    };
    std::vector<DeferredLookup> Deferred;  // a ring, sized on first use
    uint32_t DeferredHead = 0;
    uint32_t DeferredCount = 0;
    uint64_t Dropped = 0;
    std::vector<RouteEntry> Routes;  // by event id
    std::vector<CpuState> Cpus;
    IrqActionTable IrqActions;
    uint64_t Unmatched = 0;
};

}  // namespace ksv_etw

namespace ksv_etw {

// The groups of a kernel session: its group masks when its flags have the
// extension form (word 0: image loads 0x4; word 1: context switches 0x4,
// DPCs and timer DPCs 0x80, interrupts 0x4000), else its plain flags.
KernelGroups GroupsOf(uint32_t enableFlags, const uint32_t* groupMasks, uint32_t groupMaskCount);

}  // namespace ksv_etw
